/*
 * Builds the records that describe the program and the machine, and writes them out as JSON text.
 * The device record combines the version data of the app record with the host name and a UUID
 * hashed from that name, so nothing is stored and an unchanged name gives the same UUID again.
 * Text from the environment or the system is checked or repaired as UTF-8 first, because dump() in
 * the encoders throws on invalid bytes.
 */
#include "interface/system_info.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "lib/json_encoding.hpp"

namespace quorvant {

namespace {

// The version of this command, kept apart from the application context's own.
constexpr const char *kVersion = "1.1.3";
// The web UI branches on these values (update manifest key, file opening).
constexpr const char *kPlatform = "windows";

// 6ba7b810-9dad-11d1-80b4-00c04fd430c8
constexpr std::array<unsigned char, 16> kDnsNamespace{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                      0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// An unset variable and one that is not valid UTF-8 both give "1".
std::string build_number() {
  const char *value = std::getenv("BUILD_NUMBER");
  if (!value || !is_valid_utf8(value)) return "1";
  return value;
}

}  // namespace

AppVersion get_app_version() { return AppVersion{kVersion, build_number(), kPlatform}; }

std::string host_name_string() {
  char buffer[256 + 1] = {};
  // One byte is held back from the call and zeroed afterwards: POSIX does not promise a terminator
  // on a truncated name, and strlen below needs one.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  buffer[sizeof buffer - 1] = '\0';
  return replace_invalid_utf8(std::string_view(buffer, std::strlen(buffer)));
}

std::string dns_uuid_v5(std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  // The namespace bytes must be hashed before the name; the other order gives a different UUID.
  const bool done = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, kDnsNamespace.data(), kDnsNamespace.size()) == 1 &&
                    EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  if (!done || length < 16) std::abort();  // SHA-1 is always there in libcrypto

  // The masks keep the low bits and force the marks: 0xab in byte 6 becomes 0x5b, 0xff in byte 8
  // becomes 0xbf.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);  // version 5
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Only 16 of the 20 digest bytes are written, grouped 8-4-4-4-12: 32 digits and 4 hyphens make
    // 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

DeviceInfo get_device_info() {
  const AppVersion app = get_app_version();
  const std::string name = host_name_string();
  return DeviceInfo{dns_uuid_v5(name), host_name_string(), kPlatform, app.version, app.build_number};
}

JsonText encode(const AppVersion &record) {
  // ordered_json keeps insertion order, so the order of the assignments is the key order of the
  // text.
  nlohmann::ordered_json object;
  object["version"] = record.version;
  object["build_number"] = record.build_number;
  object["platform"] = record.platform;
  return JsonText::serialized(object.dump());
}

JsonText encode(const DeviceInfo &record) {
  nlohmann::ordered_json object;
  object["uuid"] = record.uuid;
  object["hostname"] = record.hostname;
  object["os_type"] = record.os_type;
  if (record.version) object["version"] = *record.version;
  if (record.build_number) object["build_number"] = *record.build_number;
  return JsonText::serialized(object.dump());
}

}  // namespace quorvant
