// Without the native library the shell keeps working: every forwarding command
// fails with null once its arguments were read, and the load is never retried.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_client.hpp"
#include "forwarding_cases.hpp"
#include "interface/native_library.hpp"

namespace quorvant {
namespace {

const bool kLibraryChosen = (testing::use_native_library_file(NATIVE_LIBRARY_FILE), true);

TEST(LibraryAbsent, EveryForwardingCommandFailsWithNullAfterItsArguments) {
  for (const auto &c : test::forwarding_cases()) {
    auto reply = test::call(c.command, nlohmann::json::parse(c.args.dump()));
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.text, "null") << c.command;
    // A bad argument is still reported as such: reading comes first.
    reply = test::call(c.command, nlohmann::json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.is_string()) << c.command;
  }
  EXPECT_EQ(testing::native_library_loads(), 1);
  EXPECT_FALSE(native_library().error.empty());
}

TEST(LibraryAbsent, CommandsThatDoNotForwardKeepWorking) {
  EXPECT_FALSE(test::call("id_card_ocr", nlohmann::json{{"szBase64Front", "a"}, {"szBase64Back", "b"}}).ok);
  for (const char *name : {"get_app_version", "get_device_info"}) {
    auto reply = test::call(name);
    EXPECT_TRUE(reply.ok) << name;
    EXPECT_TRUE(reply.value.is_object()) << name;
  }
  auto reply = test::call("is_debug");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "false");
}

}  // namespace
}  // namespace quorvant
