// The 27 forwarding commands against the recording fake library: what reaches each
// entry point (keys in C order, defaults), how results come back, and the bridge's
// failures.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/native_library.hpp"
#include "lib/command_call.hpp"
#include "support/command_client.hpp"
#include "support/fake_control.hpp"
#include "support/forwarding_cases.hpp"

namespace quorvant {
namespace {

using nlohmann::json;
using test::Result;

// Every program of this file uses the recording fake.
const bool kLibraryChosen = (testing::use_native_library_file(FAKE_MORVEK), true);

// Each test gets a fresh FakeLibrary object and a reset before its body, because tests that expect
// zero calls must not see those of earlier tests. The file opened here is the one kLibraryChosen
// has already named for the bridge, so both sides talk to the same library.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { fake.reset(); }
  test::FakeLibrary fake{FAKE_MORVEK};
};

// Going through text turns ordered arguments into plain json, which sorts its keys by name. The C
// order is lost on purpose of the tests: an error that names the first key in C order must then
// get that order from the bridge.
json plain(const nlohmann::ordered_json &args) { return json::parse(args.dump()); }

// The kind a key takes, from its prefix (two keys are named against it).
std::string expected_kind(const std::string &key) {
  if (key == "width") return "i32";
  // The two exact names have to come before the prefixes. nTile would otherwise match n and be
  // taken for an i32, and width matches no prefix and would end as a boolean.
  if (key == "nTile") return "a boolean";
  if (key.starts_with("sz")) return "a string";
  if (key.starts_with("n")) return "i32";
  if (key.starts_with("d")) return "f64";
  return "a boolean";
}

std::string message(const std::string &command, const std::string &key, const std::string &reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// What a successful reply must be for the case, given the fake's default answers.
void expect_result(const test::ForwardingCase &c, const test::Reply &reply, const std::string &record) {
  // A failed ASSERT leaves only this helper, so the calling loop goes on with its next command.
  ASSERT_TRUE(reply.ok) << c.command << ": " << reply.text;
  switch (c.result) {
    // By default the fake answers a text command with its own record of the call, so the reply
    // must equal that record.
    case Result::Text: EXPECT_EQ(reply.value, record) << c.command; break;
    case Result::Flag: EXPECT_EQ(reply.text, "true") << c.command; break;
    case Result::Double: EXPECT_EQ(reply.text, "0.5") << c.command; break;
    case Result::None: EXPECT_EQ(reply.text, "null") << c.command; break;
  }
}

TEST_F(Bridge, EveryCommandPassesItsArgumentsInCOrder) {
  // Pins the size of the case list; a case lost from it would otherwise just make the loops of
  // this file shorter.
  ASSERT_EQ(test::forwarding_cases().size(), 27u);
  for (const auto &c : test::forwarding_cases()) {
    auto reply = test::call(c.command, plain(c.args));
    EXPECT_EQ(fake.record(c.command), c.record);
    expect_result(c, reply, c.record);
  }
}

TEST_F(Bridge, AbsentOrNullOptionalKeysTakeTheirDefaults) {
  for (const auto &c : test::forwarding_cases()) {
    // A command without optional keys has no defaults to check.
    if (c.optional.empty()) continue;
    auto reply = test::call(c.command, test::required_args(c));
    EXPECT_EQ(fake.record(c.command), c.default_record) << "absent";
    expect_result(c, reply, c.default_record);

    json with_nulls = plain(c.args);
    // Starts from the full arguments and overwrites the optional ones, so a null must bring back
    // the default just as an absent key does.
    for (const auto &key : c.optional) with_nulls[key] = nullptr;
    reply = test::call(c.command, with_nulls);
    EXPECT_EQ(fake.record(c.command), c.default_record) << "null";
    expect_result(c, reply, c.default_record);
  }
}

TEST_F(Bridge, EveryOtherKeyIsRequired) {
  for (const auto &c : test::forwarding_cases()) {
    for (const auto &[key, value] : c.args.items()) {
      if (std::find(c.optional.begin(), c.optional.end(), key) != c.optional.end()) continue;
      json args = plain(c.args);
      // An absent key and a null one are reported differently: the first as missing, the second as
      // a wrong type. For optional keys both are accepted, which is why those are skipped above.
      args.erase(key);
      auto reply = test::call(c.command, args);
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, message(c.command, key, "command " + c.command + " missing required key " + key));
      args = plain(c.args);
      args[key] = nullptr;
      reply = test::call(c.command, args);
      EXPECT_EQ(reply.value, message(c.command, key, "invalid type: null, expected " + expected_kind(key)));
    }
    // Counted after every key of the command has been tried both ways, so a single call that
    // slipped through shows up here.
    EXPECT_EQ(fake.calls(c.command), 0) << c.command << ": the library must not be called";
  }
}

TEST_F(Bridge, KeysAreReadInCOrderAndTheFirstBadOneEndsTheCall) {
  for (const auto &c : test::forwarding_cases()) {
    std::vector<std::string> keys;
    for (const auto &[key, value] : c.args.items()) keys.push_back(key);
    // Keys from position k on are ill-typed: the message must name key k.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      json args = plain(c.args);
      // Keys before k stay valid and the rest become arrays. With three keys and k = 1, the second
      // and third are wrong and the message must name the second; k = 0 makes them all wrong.
      for (std::size_t later = k; later < keys.size(); ++later) args[keys[later]] = json::array();
      auto reply = test::call(c.command, args);
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value,
                message(c.command, keys[k], "invalid type: sequence, expected " + expected_kind(keys[k])));
    }
    EXPECT_EQ(fake.calls(c.command), 0) << c.command;
  }
}

TEST_F(Bridge, BytesPayloadFailsOnTheFirstKey) {
  auto reply = test::call("read_shp", Bytes{'a', 'b'});
  // A bytes payload has no keys at all, and the message says so instead of calling the key
  // missing.
  EXPECT_EQ(reply.value, message("read_shp", "szFilePath",
                                 "command read_shp expected a value for key szFilePath but the IPC call used a "
                                 "bytes payload"));
  EXPECT_EQ(fake.calls("read_shp"), 0);
}

TEST_F(Bridge, IdCardOcrWithoutArgumentsFailsOnItsFirstKey) {
  auto reply = test::call("id_card_ocr", json::object());
  EXPECT_EQ(reply.value, message("id_card_ocr", "szBase64Front",
                                 "command id_card_ocr missing required key szBase64Front"));
}

TEST_F(Bridge, TextResultsAreCopiedAndChecked) {
  const json args = {{"szObjectName", "varnel/u1/x.png"}, {"szFilePath", ""}};
  struct Case {
    const char *label;
    // Sets the fake's next answer, so it has to run before the call of its own case.
    std::function<void()> script;
    bool ok;
    // The reply as raw JSON text: an empty string shows as two quotes. A text that holds a JSON
    // array comes back as one quoted string and is not parsed. Failures, a null pointer or invalid
    // UTF-8, carry null and no message.
    std::string text;
  } cases[] = {
      {"empty text", [&] { fake.answer_text("download_file", ""); }, true, "\"\""},
      {"JSON array text", [&] { fake.answer_text("download_file", R"([{"Name":"张三","IdNum":"1"}])"); }, true,
       json(R"([{"Name":"张三","IdNum":"1"}])").dump()},
      {"control characters and escapes", [&] { fake.answer_text("download_file", "a\"b\\c\nd\te\x01\x1f/\x7f"); },
       true, "\"a\\\"b\\\\c\\nd\\te\\u0001\\u001f/\x7f\""},
      {"null pointer", [&] { fake.answer_null("download_file"); }, false, "null"},
      {"not UTF-8", [&] { fake.answer_text("download_file", "ok\xff\xfe"); }, false, "null"},
      {"surrogate in UTF-8", [&] { fake.answer_text("download_file", "\xed\xa0\x80"); }, false, "null"},
  };
  for (const auto &c : cases) {
    c.script();
    auto reply = test::call("download_file", args);
    EXPECT_EQ(reply.ok, c.ok) << c.label;
    EXPECT_EQ(reply.text, c.text) << c.label;
  }
}

TEST_F(Bridge, FlagAndDoubleResultsAreTakenAsReturned) {
  const json upload = {{"szObjectName", "o"}, {"szFileContent", "QUJD"}};
  fake.answer_flag("upload_file", false);
  EXPECT_EQ(test::call("upload_file", upload).text, "false");
  fake.answer_flag("upload_file", true);
  EXPECT_EQ(test::call("upload_file", upload).text, "true");

  const json scale = {{"szGeoJson", "G"}, {"nWidth", 800}, {"nHeight", 600}, {"nOffset", 10}};
  const struct {
    double value;
    // The expected text is the JSON form: 3.0 loses its fraction, and the sign of -0.0 is kept.
    // NaN and the infinities have no JSON form and become null, yet the call still succeeds.
    const char *text;
  } numbers[] = {
      {2500.5, "2500.5"}, {3.0, "3"}, {0.1, "0.1"}, {1e-7, "1e-07"}, {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto &n : numbers) {
    fake.answer_number("geometry_range_to_scale", n.value);
    auto reply = test::call("geometry_range_to_scale", scale);
    EXPECT_TRUE(reply.ok) << n.text;
    EXPECT_EQ(reply.text, n.text);
    // Reading a null reply as a double would throw, hence the check. Since -0.0 equals 0.0, the
    // sign is tested only by the text comparison above.
    if (std::isfinite(n.value)) EXPECT_EQ(reply.value.get<double>(), n.value);
  }
}

TEST_F(Bridge, ATextWithNulNeverReachesTheLibrary) {
  // The length 3 keeps the NUL inside the string. A C string would end there and reach the library
  // as just a, so the call fails first, even though the front text is fine.
  auto reply = test::call("id_card_ocr", json{{"szBase64Front", "ok"}, {"szBase64Back", std::string("a\0b", 3)}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  EXPECT_EQ(fake.calls("id_card_ocr"), 0);
}

TEST_F(Bridge, OverlappingCallsOfOneEntryPointRunAtOnce) {
  // Each call waits inside the entry point until four are there together; run one
  // after another they would miss the rendezvous.
  fake.rendezvous("download_file", 4);
  std::vector<test::PendingCall> pending;
  for (int i = 0; i < 4; ++i) {
    // start returns a pending call without waiting for its reply, so all four can be under way
    // before the first get below.
    auto call = test::start("download_file", json{{"szObjectName", "o" + std::to_string(i)}, {"szFilePath", ""}});
    ASSERT_TRUE(call);
    pending.push_back(std::move(*call));
  }
  for (auto &call : pending) {
    auto reply = call.get();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    // Only the beginning of the record is compared, as the object names run from o0 to o3.
    EXPECT_TRUE(reply->value.get<std::string>().starts_with("download_file(\"o")) << reply->text;
  }
  EXPECT_EQ(fake.calls("download_file"), 4);
}

}  // namespace
}  // namespace quorvant
