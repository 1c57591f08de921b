// A library that lacks one entry point fails only the command of that name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_client.hpp"
#include "forwarding_cases.hpp"
#include "interface/native_library.hpp"

namespace quorvant {
namespace {

const bool kLibraryChosen = (testing::use_native_library_file(NATIVE_LIBRARY_FILE), true);

TEST(LibraryWithoutAnEntryPoint, OnlyThatCommandFails) {
  for (int round = 0; round < 2; ++round) {  // looked up again at every call
    for (const auto &c : test::forwarding_cases()) {
      auto reply = test::call(c.command, nlohmann::json::parse(c.args.dump()));
      if (c.command == "pub_encrypt") {
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, "null");
      } else {
        EXPECT_TRUE(reply.ok) << c.command << ": " << reply.text;
      }
    }
  }
}

}  // namespace
}  // namespace quorvant
