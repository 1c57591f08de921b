// What the back end reads from the one settings file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace backend {

struct Settings {
  std::string host = "127.0.0.1";
  int port = 17100;
  bool test_mode = false;
  std::filesystem::path data_dir;        // <dataDir>/backend
  std::filesystem::path public_key_file; // where the native library reads the public key
  std::vector<std::string> allowed_origins{"quorvant://localhost"};
  std::int64_t sms_code_ttl = 300;       // seconds a code can be used
  int sms_max_attempts = 5;              // wrong codes before the code is void
  std::int64_t sms_min_interval = 60;    // seconds between two codes for one phone
  int sms_max_per_hour = 10;
  int sms_max_per_client = 60;           // codes one client may ask for in an hour
  int qr_max_per_client = 20;            // QR codes one client may open in a minute
  std::int64_t register_session_ttl = 1800; // a checked registration code stays usable this long
  std::int64_t qr_ttl = 120;
  std::int64_t token_ttl = 7 * 24 * 3600;
  std::int64_t refresh_window = 30 * 24 * 3600; // an expired token can be exchanged this long
};

// Reads the file; relative paths resolve against its folder. Throws with a clear message.
Settings load_settings(const std::filesystem::path &file);

} // namespace backend
