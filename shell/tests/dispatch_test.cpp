// Matching the call's name against the 31 commands, the two immediate answers,
// and one task (with one reply) for every other call.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/forwarding.hpp"
#include "lib/command_call.hpp"
#include "lib/dispatch.hpp"
#include "support/command_client.hpp"

namespace quorvant {
namespace {

using nlohmann::json;

// The position of a name is the number of its command, and the tests below depend on it: 0 and 1
// are answered at once, those from 2 up to kFirstForwarding run as tasks of the shell itself, and
// the rest follow the rows of forwarding_commands().
const char *const kNames[] = {
    "is_debug", "is_android", "get_device_info", "get_app_version", "id_card_ocr", "upload_file",
    "delete_file", "download_file", "read_shp", "line_split_polygon", "line_split_polygon_with_attributes",
    "merge_polygon", "merge_multi_polygon", "clip_shp", "buffer_square", "buffer_round", "polygon_hole",
    "polygon_hole_line_square", "polygon_hole_line_round", "polygon_hole_with_attributes", "join_polygon",
    "merge_shp_file", "intersection", "fill_hold_around", "check_and_fix_overlapped", "check_and_fix_blank",
    "pub_encrypt", "add_proj_search_path", "geometry_range_to_scale", "geo_to_image",
    "coordinates_to_sheet_number_new",
};

TEST(Dispatch, EveryCommandNameIsMatchedToItself) {
  // Must stop the test on a mismatch, because the loop uses kCommandCount to index kNames.
  ASSERT_EQ(std::size(kNames), kCommandCount);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto id = match_command(kNames[i]);
    ASSERT_TRUE(id) << kNames[i];
    EXPECT_EQ(static_cast<std::size_t>(*id), i) << kNames[i];
  }
  // The forwarding table runs in the same order as the names.
  const auto rows = forwarding_commands();
  ASSERT_EQ(rows.size(), kCommandCount - kFirstForwarding);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].name, kNames[kFirstForwarding + i]);
}

TEST(Dispatch, NearMissesAreNotCommandsAndStayUnanswered) {
  // Covers changed case, added spaces, one character too few or too many, and a wrong last letter
  // at the right length. The string with length 9 keeps its trailing NUL, so a comparison that
  // stops at NUL would wrongly accept it.
  const std::string near_misses[] = {
      "IS_DEBUG", "Is_debug", "is_debug ", " is_debug", "is_debu", "is_debugs", "read_shP", "Get_app_version",
      "line_split_polygon_with_attributesX", "line_split_polygon_with_attribute", "", "is-debug",
      std::string("read_shp\0", 9), "get_device_infp", "coordinates_to_sheet_number_neW",
  };
  for (const auto &name : near_misses) {
    EXPECT_FALSE(match_command(name)) << '"' << name << '"';
    bool answered = false;
    CommandCall call{name, json::object(), [&](bool, json) { answered = true; },
                     [&](bool, const JsonText &) { answered = true; }};
    // False means that no command took the call. The name and both callbacks must then still be in
    // place, because the host answers it itself.
    EXPECT_FALSE(invoke_handler(call)) << '"' << name << '"';
    EXPECT_FALSE(answered);
    EXPECT_EQ(call.name, name);  // left for the host to answer
    ASSERT_TRUE(call.reply);
    ASSERT_TRUE(call.reply_text);
  }
  // The name is quoted exactly, so its trailing space and the one of the message stand side by
  // side.
  EXPECT_EQ(not_found_message("is_debug "), "Command is_debug  not found");
}

TEST(Dispatch, ImmediateAnswersComeOnTheCallingThreadBeforeReturn) {
  // An object, a filled object, null and raw bytes: the two immediate commands must give the same
  // answer whatever the body is.
  const Payload bodies[] = {json::object(), json::parse(R"({"anything": [1, 2]})"), json(nullptr),
                            Bytes{0xff, 0x00, 0x01}};
  for (const char *name : {"is_debug", "is_android"}) {
    for (const auto &body : bodies) {
      int replies = 0;
      std::thread::id thread;
      JsonText value;
      bool ok = false;
      // reply is null here, so the answer has to come through reply_text. The plain variables need
      // no lock because the callback runs on this thread.
      CommandCall call{name, body, nullptr, [&](bool o, const JsonText &v) {
                         ++replies;
                         ok = o;
                         value = v;
                         thread = std::this_thread::get_id();
                       }};
      ASSERT_TRUE(invoke_handler(call));
      // Checked straight after invoke_handler without any waiting, so a reply that came later
      // would be counted as missing.
      EXPECT_EQ(replies, 1) << name;
      EXPECT_TRUE(ok);
      EXPECT_EQ(value.text, "false");
      EXPECT_EQ(thread, std::this_thread::get_id());
    }
  }
}

TEST(Dispatch, EveryOtherCommandRunsAsATaskWithExactlyOneReply) {
  // Starts at 2 to pass over the two immediate commands.
  for (std::size_t i = 2; i < kCommandCount; ++i) {
    // Shared ownership keeps the counter alive for a reply that arrives after get() has already
    // returned.
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto pending = test::start(kNames[i], json::object(), answers);
    ASSERT_TRUE(pending) << kNames[i];
    auto reply = pending->get();
    ASSERT_TRUE(reply) << kNames[i];
    EXPECT_NE(reply->thread, std::this_thread::get_id()) << kNames[i];
    // These commands take no arguments, so an empty object is enough for them to succeed.
    if (i < kFirstForwarding) {
      EXPECT_TRUE(reply->ok) << kNames[i];
      EXPECT_TRUE(reply->value.is_object()) << kNames[i];
    } else {
      // No arguments: the first key of the command is missing.
      const auto &first = forwarding_commands()[i - kFirstForwarding].keys.front().name;
      EXPECT_FALSE(reply->ok);
      EXPECT_EQ(reply->value, "invalid args `" + std::string(first) + "` for command `" + kNames[i] +
                                  "`: command " + kNames[i] + " missing required key " + std::string(first));
    }
    // Gives a second reply a moment to arrive before the count is read; one that came later than
    // this would go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(answers->load(), 1) << kNames[i];
  }
}

TEST(Dispatch, ACallWithoutReplyTextIsAnsweredThroughReply) {
  for (const char *name : {"is_debug", "get_app_version", "read_shp"}) {
    std::promise<std::pair<bool, json>> settled;
    auto future = settled.get_future();
    // Sets reply and leaves reply_text empty. The three names stand for an immediate answer, a
    // task that succeeds and a forwarded command that fails on its missing arguments.
    CommandCall call{name, json::object(), [&](bool ok, json value) { settled.set_value({ok, std::move(value)}); }};
    ASSERT_TRUE(invoke_handler(call));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    const auto [ok, value] = future.get();
    // The same command sent through the test client serves as the reference, so both ways of
    // replying must agree on success and on value.
    const auto expected = test::call(name);
    EXPECT_EQ(ok, expected.ok) << name;
    EXPECT_EQ(value, expected.value) << name;
  }
}

TEST(Dispatch, CommandsWithoutArgumentsNeverLookAtThem) {
  for (const char *name : {"get_app_version", "get_device_info"}) {
    // Neither bytes nor a bare string can hold keys. A forwarding command fails on the bytes
    // payload, so success here shows that the body is not read.
    auto reply = test::call(name, Bytes{1, 2, 3});
    EXPECT_TRUE(reply.ok) << name;
    reply = test::call(name, json("not an object"));
    EXPECT_TRUE(reply.ok) << name;
  }
}

}  // namespace
}  // namespace quorvant
