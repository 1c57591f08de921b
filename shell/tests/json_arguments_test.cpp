// Call arguments read in place: the same answers as nlohmann's parser, checked
// against it on a table of edge cases and on generated near-JSON texts.
#include "lib/json_arguments.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using nlohmann::json;
using quorvant::JsonRead;
using quorvant::read_json_arguments;

// Same kinds and values, all the way down (json's == equates 1, 1u and 1.0).
bool same(const json &a, const json &b) {
  // nlohmann stores 1 as unsigned, -1 as signed and 1.0 as floating point, so comparing types
  // first catches a reader that gets the value right but the kind wrong.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Keys are unique, so equal sizes plus every key of a found in b make the key sets equal. The
    // contains check must come first: operator[] on a const object requires the key to exist.
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!b.contains(it.key()) || !same(it.value(), b[it.key()])) return false;
    return true;
  }
  return a == b;
}

void expect_as_nlohmann(const std::string &text) {
  // Many texts are not valid UTF-8. The replace handler keeps this dump from throwing on them, and
  // the ASCII output keeps control bytes readable.
  SCOPED_TRACE(testing::Message() << "text: " << json(text).dump(-1, ' ', true, json::error_handler_t::replace));
  // With exceptions off, a failed parse gives a discarded value. Numbers too large for a double,
  // such as 1e400, count as failures too.
  const json expected = json::parse(text, nullptr, false);
  json got;
  const JsonRead read = read_json_arguments(text, got);
  // Only acceptance is compared here. A too_deep result would count as accepted, but no text given
  // to this helper is nested that far.
  ASSERT_EQ(read != JsonRead::not_json, !expected.is_discarded());
  if (read == JsonRead::ok) EXPECT_TRUE(same(got, expected)) << got.dump() << " vs " << expected.dump();
}

TEST(json_arguments, ReadsWhatNlohmannReads) {
  // The integer bounds decide the kind: 18446744073709551615 still fits unsigned 64 bits and one
  // more becomes a double, as does one below -9223372036854775808.
  const char *cases[] = {
      // values and containers
      "{}", "[]", "null", "true", "false", "0", "\"\"", " {\"a\" : [1, 2.5, -3, \"x\", null, true, {}]} ",
      "{\"a\":1,\"a\":2}", "[[[]]]", "\t\r\n[\n1\n]\n", "\xEF\xBB\xBF{}",
      // numbers: kinds, bounds, overflow, bad forms
      "-0", "1.0", "1e2", "1E+2", "1e-2", "-1.5e-3", "18446744073709551615", "18446744073709551616",
      "9223372036854775807", "-9223372036854775808", "-9223372036854775809", "1e400", "-1e400", "1e-400",
      "0.1", "123456789012345678901234567890", "01", "1.", ".5", "+1", "-", "1e", "1e+", "--1", "0x10", "NaN",
      "Infinity", "1 2",
      // strings: escapes, surrogates, UTF-8, control bytes
      "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"\\u0000\"", "\"\\u00e9\\u4e2d\"", "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\u12\"", "\"\\uZZZZ\"", "\"\\x\"",
      "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"", "\"\xFF\"", "\"a\nb\"", "\"\x7F\"", "\"unterminated",
      // structure errors
      "", " ", "[1,]", "[,1]", "{\"a\"}", "{\"a\":}", "{a:1}", "{\"a\":1,}", "[1 2]", "{\"a\":1 \"b\":2}", "]",
      "[", "{", "tru", "nul", "truex", "[true false]", "{}x", "\"a\"\"b\"", "/*c*/{}", "{}\x00",
  };
  for (const char *text : cases) expect_as_nlohmann(text);
  // The explicit length keeps the bytes after the NUL. Built from the pointer alone, the text
  // would stop at the quote and the a.
  expect_as_nlohmann(std::string("\"a\0b\"", 5));  // a raw NUL inside a string
}

TEST(json_arguments, ReadsGeneratedTextsAsNlohmannDoes) {
  // Fragments glued at random: mostly malformed, often valid, always compared.
  const char *pieces[] = {"{", "}", "[", "]", ",", ":", "\"k\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "1", "-2",
                          "3.5e1", "true", "null", " ", "\"\\n\"", "\"\xC3\xA9\"", "\xC3", "\\", "\"", "0", "e"};
  // The fixed seed and plain modulo give the same texts on every run, so a failing round can be
  // repeated.
  std::mt19937 random(17);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = 1 + int(random() % 12);
    // Pieces also join into new tokens: 1, e and 0 make 1e0, and a lone backslash escapes whatever
    // follows it.
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    expect_as_nlohmann(text);
    // A failed ASSERT in the helper leaves only the helper, so the loop has to stop itself.
    if (HasFailure()) return;
  }
}

TEST(json_arguments, RefusesNestingBeyondTheLimitBeforeBuildingIt) {
  json out;
  EXPECT_EQ(read_json_arguments(std::string(512, '[') + std::string(512, ']'), out), JsonRead::ok);
  EXPECT_EQ(read_json_arguments(std::string(513, '[') + std::string(513, ']'), out), JsonRead::too_deep);
  EXPECT_EQ(read_json_arguments(std::string(100000, '['), out), JsonRead::too_deep);  // not a deep stack
  // The brackets open as [ { [ { [, five levels against a limit of 4. With 1 in place of the inner
  // array, the next text stops at four.
  EXPECT_EQ(read_json_arguments("[{\"a\":[{\"b\":[]}]}]", out, 4), JsonRead::too_deep);
  EXPECT_EQ(read_json_arguments("[{\"a\":[{\"b\":1}]}]", out, 4), JsonRead::ok);
  // Brackets inside strings are text.
  EXPECT_EQ(read_json_arguments("[\"" + std::string(2000, '[') + "\"]", out), JsonRead::ok);
}

TEST(json_arguments, KeepsALongTextWhole) {
  const std::string long_text(8u << 20, 'x');
  json out;
  // The escape after 8 MiB of plain characters becomes two bytes, so the reader must join decoded
  // text to a long run without losing either.
  ASSERT_EQ(read_json_arguments("{\"szText\":\"" + long_text + "\\u00e9\"}", out), JsonRead::ok);
  EXPECT_EQ(out["szText"].get_ref<const std::string &>(), long_text + "\xC3\xA9");
}

}  // namespace
