// The argument readers: every kind, required and optional, against the JSON that
// a page can send.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/args.hpp"

namespace quorvant {
namespace {

using nlohmann::json;

// Feeds the argument readers with payloads and compares each result with a value, with "no value"
// or with an exact message. A ReaderCase passes through payload_of, which builds the payload, then
// run, which calls the matching reader and brings its result into the form of
// ReaderCase::expected, and finally describe, which turns both sides into text for one comparison.
// read_arg, which takes a fallback, has a test of its own. The command name below is also spelled
// out inside msg and the expected messages, so they must change together.
constexpr std::string_view kCommand = "read_shp";

// Chooses the shape of the whole payload: an object with keys, raw bytes, or JSON that is not an
// object.
enum class Body { Object, Bytes, Array };

// In expected, the type carries the meaning: a std::string_view is a text value that was read,
// while a std::string is an error message. A row must therefore name std::string_view for a text
// value, and msg returns std::string.
struct ReaderCase {
  ArgKind kind;
  // Parsed as JSON, so a text value needs its own quotes: 5 is a number, "\"5\"" a string. The
  // text null puts the key there with a null value, which is not the same as leaving it out.
  std::optional<std::string> raw;  // the key's value as JSON text; nothing: key absent
  bool required;
  // Expected: a value, no value (optional default), or the exact message.
  std::variant<std::monostate, std::string_view, std::int32_t, double, bool, std::string> expected;
  Body body = Body::Object;
};

std::string_view key_of(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "szFilePath";
    case ArgKind::Int32: return "nEpsg";
    case ArgKind::Double: return "dTolerance";
    case ArgKind::Flag: return "bFixInvalid";
  }
  return "";
}

// Adds the part that all messages share. For nEpsg and the reason "invalid type: null, expected
// i32" it gives "invalid args `nEpsg` for command `read_shp`: invalid type: null, expected i32".
std::string msg(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `read_shp`: " + std::string(reason);
}

using K = ArgKind;
// Must stay above kCases: both are filled at program start in the order of their definitions, and
// rows of kCases append this string.
const std::string kBytes = " but the IPC call used a bytes payload";

// Optional forgives only an absent or null value; a wrong type fails either way. Nothing is
// converted between kinds, so "4326" in quotes is no int32 and 1 is no flag. The one widening is a
// whole number read as a double. The spelling of a number matters: 1e2 is floating point in JSON,
// so int32 refuses it as `100.0` and double accepts it. 2147483648 is one above the int32 maximum
// and gives "invalid value", whereas 5.0 gives "invalid type".
const ReaderCase kCases[] = {
    // int32
    {K::Int32, "5", true, std::int32_t{5}},
    {K::Int32, "-2147483648", true, std::numeric_limits<std::int32_t>::min()},
    {K::Int32, "2147483647", false, std::int32_t{2147483647}},
    {K::Int32, "2147483648", true, msg("nEpsg", "invalid value: integer `2147483648`, expected i32")},
    {K::Int32, "-2147483649", true, msg("nEpsg", "invalid value: integer `-2147483649`, expected i32")},
    {K::Int32, "5.0", true, msg("nEpsg", "invalid type: floating point `5.0`, expected i32")},
    {K::Int32, "1e2", true, msg("nEpsg", "invalid type: floating point `100.0`, expected i32")},
    {K::Int32, "5.5", false, msg("nEpsg", "invalid type: floating point `5.5`, expected i32")},
    {K::Int32, "\"4326\"", true, msg("nEpsg", "invalid type: string \"4326\", expected i32")},
    {K::Int32, "\"4326\"", false, msg("nEpsg", "invalid type: string \"4326\", expected i32")},
    {K::Int32, "true", true, msg("nEpsg", "invalid type: boolean `true`, expected i32")},
    {K::Int32, "null", true, msg("nEpsg", "invalid type: null, expected i32")},
    {K::Int32, "null", false, std::monostate{}},
    {K::Int32, std::nullopt, true, msg("nEpsg", "command read_shp missing required key nEpsg")},
    {K::Int32, std::nullopt, false, std::monostate{}},
    // double
    {K::Double, "5", true, 5.0},
    {K::Double, "-0.25", true, -0.25},
    {K::Double, "1e2", true, 100.0},
    {K::Double, "1e-10", false, 1e-10},
    {K::Double, "18446744073709551615", true, 18446744073709551615.0},
    {K::Double, "\"5\"", true, msg("dTolerance", "invalid type: string \"5\", expected f64")},
    {K::Double, "false", true, msg("dTolerance", "invalid type: boolean `false`, expected f64")},
    {K::Double, "[1]", true, msg("dTolerance", "invalid type: sequence, expected f64")},
    {K::Double, "null", true, msg("dTolerance", "invalid type: null, expected f64")},
    {K::Double, "null", false, std::monostate{}},
    // flag
    {K::Flag, "true", true, true},
    {K::Flag, "false", false, false},
    {K::Flag, "1", true, msg("bFixInvalid", "invalid type: integer `1`, expected a boolean")},
    {K::Flag, "0", false, msg("bFixInvalid", "invalid type: integer `0`, expected a boolean")},
    {K::Flag, "\"true\"", true, msg("bFixInvalid", "invalid type: string \"true\", expected a boolean")},
    {K::Flag, "null", true, msg("bFixInvalid", "invalid type: null, expected a boolean")},
    {K::Flag, std::nullopt, false, std::monostate{}},
    // text
    {K::Text, "\"/data/zd.shp\"", true, std::string_view("/data/zd.shp")},
    {K::Text, "\"\"", true, std::string_view("")},
    {K::Text, "\"\\u6797\\u5730\"", false, std::string_view("\xE6\x9E\x97\xE5\x9C\xB0")},
    {K::Text, "1", true, msg("szFilePath", "invalid type: integer `1`, expected a string")},
    {K::Text, "2.5", true, msg("szFilePath", "invalid type: floating point `2.5`, expected a string")},
    {K::Text, "{\"a\":1}", true, msg("szFilePath", "invalid type: map, expected a string")},
    {K::Text, "null", true, msg("szFilePath", "invalid type: null, expected a string")},
    {K::Text, "null", false, std::monostate{}},
    {K::Text, std::nullopt, true, msg("szFilePath", "command read_shp missing required key szFilePath")},
    // a raw byte body fails every key, optional ones too
    {K::Text, std::nullopt, true,
     msg("szFilePath", "command read_shp expected a value for key szFilePath" + kBytes), Body::Bytes},
    {K::Int32, std::nullopt, false, msg("nEpsg", "command read_shp expected a value for key nEpsg" + kBytes),
     Body::Bytes},
    // arguments that are no object: a required key is missing, an optional one defaults
    {K::Flag, std::nullopt, true, msg("bFixInvalid", "command read_shp missing required key bFixInvalid"),
     Body::Array},
    {K::Double, std::nullopt, false, std::monostate{}, Body::Array},
};

Payload payload_of(const ReaderCase &c) {
  switch (c.body) {
    // The two bytes spell an empty JSON object, yet the expected message is the one for a bytes
    // payload: the readers must go by the kind of payload and not try to parse it.
    case Body::Bytes: return Bytes{'{', '}'};
    case Body::Array: return json::parse("[1, 2]");
    case Body::Object: break;
  }
  json args = json::object();
  // An extra key in every object shows that the readers ignore names they were not asked for.
  args["other"] = "ignored";
  // Without raw the key is left out altogether, which is how the rows with an absent key come
  // about.
  if (c.raw) args[std::string(key_of(c.kind))] = json::parse(*c.raw);
  return args;
}

// Runs the reader of the case's kind, required or optional, and says what it gave
// in the form of ReaderCase::expected.
decltype(ReaderCase::expected) run(const ReaderCase &c, const Payload &args) {
  const auto key = key_of(c.kind);
  // Brings the results of all eight readers into one type. Each reader returns a variant with the
  // value first or an ArgError; the error is taken out as its message.
  auto unpack = [](auto read) -> decltype(ReaderCase::expected) {
    if (auto *error = std::get_if<ArgError>(&read)) return error->message;
    auto &value = std::get<0>(read);
    // Only the optional readers wrap their value in something that has has_value(). An int32 read
    // as 5 comes out as 5 from both kinds of reader, while null through the optional one ends as
    // std::monostate.
    if constexpr (requires { value.has_value(); }) {
      if (!value) return std::monostate{};
      return *value;
    } else {
      return value;
    }
  };
  switch (c.kind) {
    case K::Text: return c.required ? unpack(read_text(args, kCommand, key)) : unpack(read_text_opt(args, kCommand, key));
    case K::Int32:
      return c.required ? unpack(read_int32(args, kCommand, key)) : unpack(read_int32_opt(args, kCommand, key));
    case K::Double:
      return c.required ? unpack(read_double(args, kCommand, key)) : unpack(read_double_opt(args, kCommand, key));
    case K::Flag: return c.required ? unpack(read_flag(args, kCommand, key)) : unpack(read_flag_opt(args, kCommand, key));
  }
  return std::monostate{};
}

// The prefix keeps results apart that would otherwise print alike, such as a message and a text
// with the same characters. The json dump separates the number types as well: int32 5 gives
// "value: 5" and double 5 gives "value: 5.0".
std::string describe(const decltype(ReaderCase::expected) &v) {
  return std::visit(
      [](const auto &x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) return "(no value)";
        else if constexpr (std::is_same_v<X, std::string>) return "message: " + x;
        else if constexpr (std::is_same_v<X, std::string_view>) return "text: " + std::string(x);
        else return "value: " + json(x).dump();
      },
      v);
}

TEST(ArgumentReaders, GiveTheValueOrTheExactMessage) {
  for (const auto &c : kCases) {
    // Kept in a named variable because a text result is only a view and must not outlive the
    // characters it refers to.
    const Payload args = payload_of(c);
    const auto got = run(c, args);
    EXPECT_EQ(describe(got), describe(c.expected))
        << "key " << key_of(c.kind) << " = " << c.raw.value_or("(absent)") << (c.required ? " required" : " optional");
    // The double value must be exactly the double, not just print the same.
    if (auto *d = std::get_if<double>(&c.expected)) {
      // Stops the test here if the reader gave another type, since std::get would throw.
      ASSERT_TRUE(std::holds_alternative<double>(got));
      EXPECT_EQ(std::get<double>(got), *d);
    }
  }
}

// Covers the reader that picks its kind at run time and takes a default, where the result is an
// ArgValue and not a plain C++ type.
TEST(ArgumentReaders, TableReaderTakesTheFallbackForAbsentAndNull) {
  const std::optional<ArgValue> fallback = ArgValue{std::int32_t{4236}};
  // One payload lacks the key and the other has it as null; both must give 4236.
  for (const char *raw : {"{}", R"({"nEpsg": null})"}) {
    auto read = read_arg(json::parse(raw), kCommand, "nEpsg", ArgKind::Int32, fallback);
    ASSERT_TRUE(std::holds_alternative<ArgValue>(read)) << raw;
    EXPECT_EQ(std::get<std::int32_t>(std::get<ArgValue>(read)), 4236) << raw;
  }
  // A zero that was sent counts as a value and wins over the fallback: only absence and null bring
  // in 4236.
  auto read = read_arg(json::parse(R"({"nEpsg": 0})"), kCommand, "nEpsg", ArgKind::Int32, fallback);
  EXPECT_EQ(std::get<std::int32_t>(std::get<ArgValue>(read)), 0);
  // The fallback does not rescue a bytes payload, even an empty one; it fails just as it does for
  // the optional readers above.
  auto bytes = read_arg(Bytes{}, kCommand, "nEpsg", ArgKind::Int32, fallback);
  EXPECT_TRUE(std::holds_alternative<ArgError>(bytes));
}

}  // namespace
}  // namespace quorvant
