// The two records that describe the program and the machine.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interface/system_info.hpp"
#include "support/command_client.hpp"

namespace quorvant {
namespace {

// Checks what get_app_version and get_device_info answer, mostly by calling them as commands and
// comparing parsed values. Where the order of keys matters the reply text is used instead, because
// a plain json sorts its keys. BuildNumber confines a changed environment to one scope, so no case
// inherits the value of another.
std::vector<std::string> keys_of(const std::string &text) {
  std::vector<std::string> keys;
  const auto object = nlohmann::ordered_json::parse(text);
  for (const auto &[key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Sets BUILD_NUMBER for one test and puts back what was there.
class BuildNumber {
 public:
  explicit BuildNumber(std::optional<std::string> value) {
    // Copied into a string before the variable is changed, as the pointer from getenv may not
    // survive that.
    if (const char *old = std::getenv("BUILD_NUMBER")) saved_ = old;
    if (value) ::setenv("BUILD_NUMBER", value->c_str(), 1);
    else ::unsetenv("BUILD_NUMBER");
  }
  ~BuildNumber() {
    // An empty saved value is set again as empty; only a variable that was absent before is
    // removed.
    if (saved_) ::setenv("BUILD_NUMBER", saved_->c_str(), 1);
    else ::unsetenv("BUILD_NUMBER");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DeviceUuid, MatchesTheVersion5Vectors) {
  EXPECT_EQ(dns_uuid_v5(""), "4ebd0208-8328-5d69-8c44-ec50939c0967");
  EXPECT_EQ(dns_uuid_v5("python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  EXPECT_NE(dns_uuid_v5("Python.org"), dns_uuid_v5("python.org"));  // letter case kept
}

TEST(DeviceUuid, IsTheHostNamesAndStableAcrossCalls) {
  const auto first = test::call("get_device_info");
  const auto second = test::call("get_device_info");
  const std::string uuid = first.value["uuid"];
  EXPECT_EQ(uuid, second.value["uuid"]);
  EXPECT_EQ(uuid, dns_uuid_v5(host_name_string()));
  EXPECT_EQ(first.value["hostname"], host_name_string());
  // Stops the test here on a wrong length, since the fixed positions below rely on it.
  ASSERT_EQ(uuid.size(), 36u);
  // Groups of 8, 4 and 4 digits with their hyphens put the version digit at 8+1+4+1 = 14.
  EXPECT_EQ(uuid[14], '5');
  // The variant digit opens the fourth group, at 14+4+1 = 19. Its top two bits are 1 and 0, which
  // leaves 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
  for (char c : uuid) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << uuid;
}

TEST(AppVersion, BuildNumberIsReadAtEveryCall) {
  // Unset gives "1" but empty stays empty. The bytes ff fe are not valid UTF-8 and also give "1",
  // while the valid three-byte character e6 9e 97 passes unchanged.
  const struct {
    std::optional<std::string> env;
    std::string build_number;
  } cases[] = {
      {std::nullopt, "1"}, {"42", "42"}, {"", ""}, {"\xff\xfe", "1"}, {"2026.12-\xe6\x9e\x97", "2026.12-\xe6\x9e\x97"},
  };
  for (const auto &c : cases) {
    // Restored at the end of each round, before the next value is set.
    BuildNumber env(c.env);
    const auto app = test::call("get_app_version");
    ASSERT_TRUE(app.ok);
    EXPECT_EQ(app.value["build_number"], c.build_number);
    const auto device = test::call("get_device_info");
    EXPECT_EQ(device.value["build_number"], c.build_number);
  }
}

TEST(AppVersion, KeysComeInTheirOrder) {
  BuildNumber env(std::nullopt);
  const auto app = test::call("get_app_version", nlohmann::json{{"ignored", 1}});
  EXPECT_TRUE(app.ok);
  EXPECT_EQ(app.text, R"({"version":"1.1.3","build_number":"1","platform":"windows"})");

  const auto device = test::call("get_device_info");
  EXPECT_TRUE(device.ok);
  EXPECT_EQ(keys_of(device.text), (std::vector<std::string>{"uuid", "hostname", "os_type", "version", "build_number"}));
  EXPECT_EQ(device.value["os_type"], "windows");
  EXPECT_EQ(device.value["version"], "1.1.3");
}

TEST(DeviceInfo, AbsentOptionalMembersAreLeftOut) {
  // An empty hostname is still written as "", whereas the two members holding nullopt lose their
  // keys altogether.
  const DeviceInfo info{dns_uuid_v5(""), "", "windows", std::nullopt, std::nullopt};
  EXPECT_EQ(encode(info).text,
            R"({"uuid":"4ebd0208-8328-5d69-8c44-ec50939c0967","hostname":"","os_type":"windows"})");
}

}  // namespace
}  // namespace quorvant
