// Reading the settings file the program runs with.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/runtime_settings.hpp"

namespace quorvant {
namespace {

// Checks how the settings loader reads a JSON file and which values public_settings passes on to
// the page. The fixture gives a test its own folder under the system's temporary directory and
// removes it afterwards. A test writes its JSON with write(), hands the returned path to
// load_runtime_settings, and inspects either the settings or the error text.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("qv-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string &text) {
    const auto file = dir_ / "settings.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned. A second write() in the same test replaces the text.
    std::ofstream(file) << text;
    return file.string();
  }
  std::filesystem::path dir_;
};

TEST_F(SettingsFile, ReadsTextsAndResolvesPathsAgainstItsFolder) {
  std::string error;
  const auto settings = load_runtime_settings(
      write(R"({"documentDatabase":{"url":"https://127.0.0.1:1/","certificateFile":"../var/cert.pem",
                "absolute":"/etc/x.pem","port":17200}})").c_str(),
      error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->text("documentDatabase.url"), "https://127.0.0.1:1/");
  // The relative path climbs out of the settings folder: from /tmp/qv-settings-12 it becomes
  // /tmp/var/cert.pem. Normalising is purely textual, so the certificate need not exist.
  EXPECT_EQ(settings->path("documentDatabase.certificateFile"), (dir_.parent_path() / "var/cert.pem").lexically_normal());
  EXPECT_EQ(settings->path("documentDatabase.absolute"), std::filesystem::path("/etc/x.pem"));
  // Absent keys, keys through a non-object and non-text values read as empty.
  for (const char *key : {"documentDatabase.missing", "nothing.at.all", "documentDatabase.url.deeper", "documentDatabase.port"}) {
    EXPECT_EQ(settings->text(key), "") << key;
    // The path has to stay empty too, not turn into the settings folder joined with nothing.
    EXPECT_TRUE(settings->path(key).empty()) << key;
  }
}

TEST_F(SettingsFile, AMissingOrMalformedFileIsAnError) {
  std::string error;
  EXPECT_FALSE(load_runtime_settings((dir_ / "absent.json").c_str(), error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  for (const char *text : {"[1,2]", "{not json", ""}) {
    // Cleared so that a message left by the previous text cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(load_runtime_settings(write(text).c_str(), error)) << text;
    EXPECT_NE(error.find("is not a JSON object"), std::string::npos) << error;
  }
}

TEST_F(SettingsFile, ThePageGetsOnlyPublicValuesUnderItsOwnNames) {
  std::string error;
  const auto settings = load_runtime_settings(
      write(R"({"backend":{"url":"http://127.0.0.1:9001","publicKeyFile":"k/public.pem"},
                "documentDatabase":{"url":"https://127.0.0.1:9002","keyFile":"tls/key.pem"},
                "objectStore":{"publicBase":"http://127.0.0.1:9004/oss","writeUser":"writer",
                               "writePassword":"secret-write-password"},
                "staticHost":{"url":"http://127.0.0.1:9004/static/"},
                "tiles":{"url":"http://127.0.0.1:9005","token":"tile-token"},
                "localDatabase":{"password":"db-pass"},"officeEditor":{"appId":7,"sdkUrl":"http://127.0.0.1:9004/static/office/sdk.js"}})")
          .c_str(),
      error);
  ASSERT_TRUE(settings) << error;
  const auto page = public_settings(*settings);
  // Comparing the whole object makes an extra key fail as well. The document database address
  // gains a closing slash, the backend address stays as written, and the numeric appId 7 comes out
  // as empty text.
  EXPECT_EQ(page, nlohmann::json::parse(R"({"backendUrl":"http://127.0.0.1:9001",
      "documentDatabaseUrl":"https://127.0.0.1:9002/","ossBaseUrl":"http://127.0.0.1:9004/oss/",
      "staticHostUrl":"http://127.0.0.1:9004/static/","tilesUrl":"http://127.0.0.1:9005/",
      "tilesToken":"tile-token","officeEditorAppId":"",
      "officeEditorSdkUrl":"http://127.0.0.1:9004/static/office/sdk.js","localDatabasePassword":"db-pass"})"));
  for (const char *secret : {"writer", "secret-write-password", "public.pem", "key.pem"})
    EXPECT_EQ(page.dump().find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace quorvant
