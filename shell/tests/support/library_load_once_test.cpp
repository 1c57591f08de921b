// The first load happens once even when several first calls arrive together, and
// not at all for a call whose arguments fail.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_client.hpp"
#include "fake_control.hpp"
#include "interface/native_library.hpp"

namespace quorvant {
namespace {

const bool kLibraryChosen = (testing::use_native_library_file(NATIVE_LIBRARY_FILE), true);

TEST(LibraryLoad, FirstCallsArrivingTogetherLoadTheLibraryOnce) {
  // The fake takes its time to load, so the later calls arrive mid-load.
  ::setenv("FAKE_MORVEK_LOAD_DELAY_MS", "300", 1);

  auto bad = test::call("read_shp", nlohmann::json{{"szFilePath", "/a.shp"}, {"nEpsg", "4326"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(testing::native_library_loads(), 0) << "a failed argument must not load the library";

  std::vector<test::PendingCall> pending;
  for (int i = 0; i < 6; ++i) {
    auto call = test::start(i % 2 ? "intersection" : "delete_file",
                            i % 2 ? nlohmann::json{{"szGeometry1", "a"}, {"szGeometry2", "b"}}
                                  : nlohmann::json{{"szObjectName", "o"}});
    ASSERT_TRUE(call);
    pending.push_back(std::move(*call));
  }
  for (auto &call : pending) {
    auto reply = call.get();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->text;
  }
  EXPECT_EQ(testing::native_library_loads(), 1);
  test::FakeLibrary fake(NATIVE_LIBRARY_FILE);
  EXPECT_EQ(fake.loads(), 1);
  EXPECT_EQ(fake.calls("delete_file") + fake.calls("intersection"), 6);
}

}  // namespace
}  // namespace quorvant
