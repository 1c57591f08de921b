// upload_file, download_file and delete_file against a loopback store.
#include "morvek.h"

#include "common/base64.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using morvek::base64_encode;
using morvek_test::LoopbackStore;

namespace {

// Each test gets its own store and settings folder, so the objects and the request targets it sees
// are its own.
class ObjectStore : public ::testing::Test {
 protected:
  void SetUp() override { morvek_test::use_settings(dir_, store_.settings()); }
  morvek_test::TempDir dir_{"oss"};
  LoopbackStore store_;
};

// Base64 works in groups of 3 bytes. The lengths 0 to 4 cover a full last group and tails of one
// and two bytes, and the last string adds a zero byte and a byte above 127.
TEST(Base64, RoundTripsEveryTailLength) {
  for (const std::string &s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto back = morvek::base64_decode(base64_encode(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  // The character is the bytes E5 9B BE, which split into the 6-bit values 57, 25, 46 and 62: 5,
  // Z, u and +. This pins the standard alphabet, where 62 is a plus sign.
  EXPECT_EQ(base64_encode("图"), "5Zu+");
  // Line breaks after the data are skipped.
  EXPECT_EQ(morvek::base64_decode("5Zu+\r\n"), std::optional<std::string>("图"));
  // In order: one character left over after a full group, padding before data, a character outside
  // the alphabet, padding after a full group, and one padding sign where two are needed.
  for (const char *bad : {"5Zu+5", "5Z=+", "5Zu*", "5Zu+=", "Q="}) EXPECT_FALSE(morvek::base64_decode(bad)) << bad;
}

TEST_F(ObjectStore, UploadDownloadDeleteRoundTrip) {
  // The explicit length keeps the zero byte inside the data from ending the string early; it also
  // takes in the literal's closing zero.
  const std::string bytes("\x89PNG\r\n\x1a\n\0binary", 16);
  const char *name = "varnel/u1/2026-12-16/card.png";
  ASSERT_TRUE(upload_file(name, base64_encode(bytes).c_str()));
  // The caller sends base64, but the store must hold the decoded bytes. The download below turns
  // them into base64 again.
  EXPECT_EQ(store_.object(name), bytes);

  const char *got = download_file(name, "");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), base64_encode(bytes));

  EXPECT_TRUE(delete_file(name));
  EXPECT_FALSE(store_.has(name));
  // Gone is gone: a second delete still leaves the object absent.
  EXPECT_TRUE(delete_file(name));
}

// Slashes stay as separators while the rest of each segment is escaped: the space becomes %20 and
// the hash sign %23. Left bare, the hash sign would start a URL fragment and cut the name short.
TEST_F(ObjectStore, NameWithChineseAndSpacesIsEncodedPerSegment) {
  const std::string name = "varnel/u1/2026-12-16/身份证 正面 #1.jpg";
  ASSERT_TRUE(upload_file(name.c_str(), base64_encode("jpeg").c_str()));
  EXPECT_EQ(store_.object(name), "jpeg");
  // Checked before the download, which sends a request of its own.
  ASSERT_EQ(store_.targets().size(), 1u);
  EXPECT_EQ(store_.targets()[0],
            "/oss/varnel/u1/2026-12-16/%E8%BA%AB%E4%BB%BD%E8%AF%81%20%E6%AD%A3%E9%9D%A2%20%231.jpg");
  const char *got = download_file(name.c_str(), "");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, base64_encode("jpeg").c_str());
}

TEST_F(ObjectStore, MissingObjectDownloadsAsNullNotAsEmpty) {
  EXPECT_EQ(download_file("varnel/u1/2026-12-16/none.png", ""), nullptr);
  // An object that really is empty is a success carrying "".
  store_.put_object("varnel/empty.txt", "");
  const char *got = download_file("varnel/empty.txt", "");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "");
}

// The names cover an empty name, a leading or trailing slash, an empty segment, dot segments, a
// backslash and a line break. Upload, download and delete must each refuse them.
TEST_F(ObjectStore, UnsafeNamesAreRefusedWithoutARequest) {
  for (const char *name : {"", "/varnel/a.png", "varnel/../etc/passwd", "..", "varnel//a.png", "varnel/a/",
                           "varnel/./a.png", "varnel\\a.png", "varnel/a\nb.png"}) {
    EXPECT_FALSE(upload_file(name, "YQ==")) << name;
    EXPECT_EQ(download_file(name, ""), nullptr) << name;
    EXPECT_FALSE(delete_file(name)) << name;
  }
  // No target was recorded, so the names were refused before a request went out and not by the
  // store.
  EXPECT_TRUE(store_.targets().empty());
}

TEST_F(ObjectStore, BadInputGivesTheFailureValue) {
  EXPECT_FALSE(upload_file("varnel/a.png", "not base64!"));
  EXPECT_FALSE(upload_file(nullptr, "YQ=="));
  EXPECT_FALSE(upload_file("varnel/a.png", nullptr));
  EXPECT_EQ(download_file(nullptr, ""), nullptr);
  // The library writes no files: a target path is refused.
  store_.put_object("varnel/a.png", "a");
  // The object exists, so the null comes from the target path and not from a missing object.
  EXPECT_EQ(download_file("varnel/a.png", "/tmp/x.png"), nullptr);
}

TEST_F(ObjectStore, WrongCredentialIsRefused) {
  morvek_test::use_settings(dir_, store_.settings(LoopbackStore::kUser, "wrong"));
  EXPECT_FALSE(upload_file("varnel/a.png", "YQ=="));
  // Asks the store itself, since a false answer could also follow a body that was stored.
  EXPECT_FALSE(store_.has("varnel/a.png"));
}

TEST_F(ObjectStore, LargeBodyRoundTrips) {
  // A 20 MiB file is about 27 MB of base64.
  std::string bytes(20 * 1024 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string b64 = base64_encode(bytes);
  // 20971520 bytes make 6990507 groups of 3, the last one padded, and so 27962028 characters.
  ASSERT_GT(b64.size(), 27'000'000u);
  ASSERT_TRUE(upload_file("varnel/big.bin", b64.c_str()));
  EXPECT_EQ(store_.object("varnel/big.bin").size(), bytes.size());
  const char *got = download_file("varnel/big.bin", "");
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(std::string(got) == b64);
}

TEST(ObjectStoreDown, UploadAnswersFalseWithinTheTimeout) {
  morvek_test::TempDir dir{"oss-down"};
  // A listening socket that never accepts: connects hang in the backlog, like a
  // store that does not answer; a closed port stands for a store that is down.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  // The kernel can complete a connection on a listening socket without an accept. The request then
  // gets no answer, and only the client's timeout ends the call.
  ASSERT_EQ(::listen(fd, 1), 0);
  const int silent_port = ntohs(addr.sin_port);

  // Binding to port 0 and closing again gives a port number that was just free, so a connection to
  // it is refused.
  int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in caddr{};
  caddr.sin_family = AF_INET;
  caddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(closed, reinterpret_cast<sockaddr *>(&caddr), sizeof caddr);
  // getsockname reads the buffer size from len and overwrites it, so it is set again for the
  // second address.
  len = sizeof caddr;
  ::getsockname(closed, reinterpret_cast<sockaddr *>(&caddr), &len);
  const int closed_port = ntohs(caddr.sin_port);
  ::close(closed);

  for (int port : {closed_port, silent_port}) {
    morvek_test::use_settings(
        dir, {{"objectStore",
               {{"writeBase", "http://127.0.0.1:" + std::to_string(port) + "/oss/"},
                {"writeUser", "u"},
                {"writePassword", "p"},
                {"timeoutSeconds", 1}}}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(upload_file("varnel/a.png", "YQ==")) << port;
    EXPECT_EQ(download_file("varnel/a.png", ""), nullptr) << port;
    auto took = std::chrono::steady_clock::now() - start;
    // The clock spans an upload and a download with a timeout of 1 second each. The limit of 6
    // seconds leaves room for a slow machine but catches a call that ignores the setting.
    EXPECT_LT(took, std::chrono::seconds(6)) << port;
  }
  ::close(fd);
}

// The name and the content are good, so the false answer comes from the settings. The variable
// stays set for the rest of the process, and a later test that needs settings must set its own.
TEST(ObjectStoreSettings, MissingSettingsFileGivesFalse) {
  ::setenv("QUORVANT_SETTINGS", "/nonexistent/settings.json", 1);
  EXPECT_FALSE(upload_file("varnel/a.png", "YQ=="));
}

}  // namespace
