// upload_file, download_file and delete_file against the repository's own object-store
// stand-in (nginx with WebDAV PUT/DELETE and basic auth, services/webhost), started on
// free loopback ports with a settings file of the test's own.
#include "morvek.h"

#include "common/base64.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Two levels up from the fixtures folder. A trailing slash in MORVEK_FIXTURES would use up one of
// the two parent_path steps.
const std::filesystem::path kServiceSh =
    std::filesystem::path(MORVEK_FIXTURES).parent_path().parent_path() / "services" / "webhost" / "service.sh";

// Lets the kernel choose n different loopback ports: each socket is bound to port 0 and
// getsockname reads back the number it was given.
std::vector<int> free_ports(int n) {
  std::vector<int> fds, ports;
  for (int i = 0; i < n; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    fds.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  // Closed only after the last port is chosen, since a port released earlier could be handed out
  // again. They must be released before the service can bind them.
  for (int fd : fds) ::close(fd);
  return ports;
}

// One service is started for the whole suite and shared by its tests. A null dir_ means that the
// tools or the script are absent and the tests skip; a set dir_ with started_ false means that the
// start failed and the tests fail.
class StandInStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(kServiceSh) || std::system("command -v nginx >/dev/null && command -v node >/dev/null") != 0)
      return;
    dir_ = new morvek_test::TempDir("standin");
    auto ports = free_ports(3);
    const std::string base = "http://127.0.0.1:" + std::to_string(ports[0]);
    // The first port serves both the objects and the static files, the third the tiles, and the
    // second is the tiles' internal port. The password holds a colon, a space and a non-ASCII
    // letter on purpose: basic auth splits user and password at the first colon, so a later one
    // must survive.
    settings_ = {
        {"dataDir", "data"},
        {"cors", {{"allowedOrigins", {"quorvant://localhost"}}}},
        {"objectStore",
         {{"publicBase", base + "/oss/"},
          {"writeBase", base + "/oss/"},
          {"writeUser", "writer"},
          {"writePassword", "pa:ss wörd"},
          {"timeoutSeconds", 5},
          {"maxBodyMB", 64}}},
        {"staticHost", {{"url", base + "/static/"}, {"host", "127.0.0.1"}, {"port", ports[0]}}},
        {"tiles",
         {{"url", "http://127.0.0.1:" + std::to_string(ports[2])}, {"token", "t"}, {"internalPort", ports[1]}}},
    };
    morvek_test::use_settings(*dir_, settings_);
    // The settings are written before this, because the script is given their path. Its output
    // goes to start.log, which SetUp names when the start failed.
    const std::string cmd = "bash '" + kServiceSh.string() + "' start '" + (*dir_ / "settings.json").string() + "' >'" +
                            (*dir_ / "start.log").string() + "' 2>&1";
    started_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    if (dir_) {
      // Runs even after a failed start, so that a half-started service is stopped too. It has to
      // come before the folder is deleted, since the stop command is given the settings file
      // inside it.
      const std::string cmd = "bash '" + kServiceSh.string() + "' stop '" + (*dir_ / "settings.json").string() + "' >/dev/null 2>&1";
      (void)std::system(cmd.c_str());
      delete dir_;
      dir_ = nullptr;
    }
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "no nginx/node or no stand-in service here";
    ASSERT_TRUE(started_) << "the stand-in did not start, see " << (*dir_ / "start.log");
    // Written again for each test, because one of them replaces the password in the shared folder.
    morvek_test::use_settings(*dir_, settings_);
  }
  static morvek_test::TempDir *dir_;
  static nlohmann::json settings_;
  static bool started_;
};
morvek_test::TempDir *StandInStore::dir_ = nullptr;
nlohmann::json StandInStore::settings_;
bool StandInStore::started_ = false;

TEST_F(StandInStore, UploadDownloadDeleteWithChineseAndSpaces) {
  const std::string name = "varnel/u7/2026-12-16/身份证 正面.jpg";
  // The length is explicit because a C string would end at the zero byte in the middle. The 18
  // bytes are the 17 written out and the literal's own closing zero.
  const std::string bytes("\xff\xd8\xff\xe0 jpeg \0 bytes", 18);
  ASSERT_TRUE(upload_file(name.c_str(), morvek::base64_encode(bytes).c_str()));
  // Looks at the disk to show that the object is stored under the readable name, not under its
  // percent-encoded form.
  EXPECT_TRUE(std::filesystem::exists(*dir_ / "data" / "webhost" / "oss" / "varnel" / "u7" / "2026-12-16" / "身份证 正面.jpg"));
  const char *got = download_file(name.c_str(), "");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(morvek::base64_decode(got), std::optional<std::string>(bytes));
  // The same name again replaces the object.
  ASSERT_TRUE(upload_file(name.c_str(), morvek::base64_encode("later").c_str()));
  EXPECT_STREQ(download_file(name.c_str(), ""), morvek::base64_encode("later").c_str());
  EXPECT_TRUE(delete_file(name.c_str()));
  EXPECT_EQ(download_file(name.c_str(), ""), nullptr);
  // The object is already gone, and deleting it again still counts as success.
  EXPECT_TRUE(delete_file(name.c_str()));
}

TEST_F(StandInStore, LargeBodyRoundTrips) {
  std::string bytes(20 * 1024 * 1024, '\0');
  // Varies the bytes with their position, so that a lost or misplaced piece of the body changes
  // the result.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 40503u) >> 7);
  const std::string b64 = morvek::base64_encode(bytes);
  ASSERT_TRUE(upload_file("varnel/u7/big.bin", b64.c_str()));
  const char *got = download_file("varnel/u7/big.bin", "");
  ASSERT_NE(got, nullptr);
  // Compared as a plain condition, so that a mismatch does not print both texts of some 28 million
  // characters.
  EXPECT_TRUE(b64 == got);
  EXPECT_TRUE(delete_file("varnel/u7/big.bin"));
}

TEST_F(StandInStore, WrongCredentialAndUnsafeNamesAreRefused) {
  nlohmann::json wrong = settings_;
  wrong["objectStore"]["writePassword"] = "wrong";
  morvek_test::use_settings(*dir_, wrong);
  EXPECT_FALSE(upload_file("varnel/u7/a.png", "YQ=="));
  // The false answer alone would not show that nothing was stored, so the disk is checked as well.
  EXPECT_FALSE(std::filesystem::exists(*dir_ / "data" / "webhost" / "oss" / "varnel" / "u7" / "a.png"));
  // The right password is back before the next calls, so their failures come from the names and
  // not from the login.
  morvek_test::use_settings(*dir_, settings_);
  EXPECT_FALSE(upload_file("varnel/../../escape.png", "YQ=="));
  EXPECT_FALSE(std::filesystem::exists(*dir_ / "data" / "escape.png"));
  EXPECT_EQ(download_file("varnel/u7/never-stored.png", ""), nullptr);
}

}  // namespace
