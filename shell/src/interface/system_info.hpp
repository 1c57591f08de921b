// The commands that describe the machine and the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/command_call.hpp"

namespace quorvant {

struct AppVersion {
  std::string version;
  std::string build_number;
  std::string platform;
};

struct DeviceInfo {
  std::string uuid;
  std::string hostname;
  std::string os_type;
  std::optional<std::string> version;       // left out of the object when absent
  std::optional<std::string> build_number;  // likewise
};

AppVersion get_app_version();
DeviceInfo get_device_info();

// The computer's host name as UTF-8, "" when it cannot be read.
std::string host_name_string();

// The name-based (version 5, SHA-1) UUID of the name in the DNS namespace, as 36
// lower-case characters with hyphens.
std::string dns_uuid_v5(std::string_view name);

// The records as JSON objects, keys in their fixed order.
JsonText encode(const AppVersion &record);
JsonText encode(const DeviceInfo &record);

}  // namespace quorvant
