// The library's settings reader.
#include "settings.hpp"

#include "boundary.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Covers lookups through nested objects by dotted key, fallbacks for absent or wrongly typed
// values, and the resolution of paths.
TEST(Settings, DottedKeysAndPathsRelativeToTheFile) {
  morvek_test::TempDir dir("settings");
  morvek_test::use_settings(dir, {{"objectStore", {{"writeBase", "http://127.0.0.1:1/oss/"}, {"timeoutSeconds", 7}}},
                                  {"backend", {{"publicKeyFile", "../keys/public.pem"}}},
                                  {"absolute", "/etc/x.pem"}});
  morvek::Settings s = morvek::load_settings();
  EXPECT_EQ(s.text("objectStore.writeBase"), "http://127.0.0.1:1/oss/");
  EXPECT_EQ(s.text("objectStore.missing", "fallback"), "fallback");
  // The stored 7 is a number; asking for text yields the fallback instead of a conversion to "7".
  EXPECT_EQ(s.text("objectStore.timeoutSeconds", "not text"), "not text");
  EXPECT_EQ(s.number("objectStore.timeoutSeconds", 20), 7);
  EXPECT_EQ(s.number("objectStore.writeBase", 20), 20);
  // The base is the folder of settings.json, not the working directory: "../keys" climbs out of
  // the temporary folder into its parent.
  EXPECT_EQ(s.path("backend.publicKeyFile"), (dir.path().parent_path() / "keys" / "public.pem").lexically_normal());
  EXPECT_EQ(s.path("absolute"), std::filesystem::path("/etc/x.pem"));
  // An absent key gives an empty path, not the settings folder itself.
  EXPECT_TRUE(s.path("backend.none").empty());
}

TEST(Settings, BrokenFileIsAFailure) {
  morvek_test::TempDir dir("settings");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // loading.
  std::ofstream(dir / "settings.json") << "{ not json";
  ::setenv("QUORVANT_SETTINGS", (dir / "settings.json").c_str(), 1);
  EXPECT_THROW(morvek::load_settings(), morvek::Failure);
  // This is valid JSON, but an array at the top level is refused as well.
  std::ofstream(dir / "settings.json") << "[1, 2]";
  EXPECT_THROW(morvek::load_settings(), morvek::Failure);
}

TEST(Settings, WithoutTheVariableTheFileBesideTheLibraryIsUsed) {
  ::unsetenv("QUORVANT_SETTINGS");
  // The tests link the library's code into their own executable, so "beside the
  // library" is beside this test program.
  char self[4096] = {0};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const auto expected =
      (std::filesystem::weakly_canonical(std::filesystem::path(self)).parent_path() / "settings.json").string();
  // Either outcome is accepted, but a failure must name the path that was tried.
  try {
    morvek::load_settings();
    SUCCEED() << "a settings.json sits beside the test program";
  } catch (const morvek::Failure &f) {
    EXPECT_NE(std::string(f.what()).find(expected), std::string::npos) << f.what();
  }
}

}  // namespace
