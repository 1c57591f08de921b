/*
 * Turns the JSON settings file into one Settings value, which Service takes at construction. A
 * missing key keeps its default, while a value the JSON library cannot convert throws. Of the
 * values read, only the port is range-checked.
 */
#include "settings.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace backend {
namespace fs = std::filesystem;

Settings load_settings(const fs::path &file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read settings " + file.string());
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(in);
  } catch (const std::exception &e) {
    // Adds the file name to syntax errors; type errors raised further down keep the library's own
    // message.
    throw std::runtime_error("settings " + file.string() + ": " + e.what());
  }
  const fs::path base = fs::absolute(file).parent_path();
  // With /etc/app/settings.json, "../var" becomes /etc/var; an absolute path is returned as
  // written.
  auto resolve = [&](const std::string &p) { return fs::path(p).is_absolute() ? fs::path(p) : (base / p).lexically_normal(); };

  Settings s;
  const auto b = j.value("backend", nlohmann::json::object());
  s.host = b.value("host", s.host);
  s.port = b.value("port", s.port);
  s.test_mode = b.value("testMode", false);
  s.data_dir = resolve(j.value("dataDir", std::string("var"))) / "backend";
  // Needs data_dir set first, since the default lies beneath it; that default is already absolute,
  // so resolve leaves it alone.
  s.public_key_file = resolve(b.value("publicKeyFile", (s.data_dir / "keys" / "public.pem").string()));
  // A configured list replaces the default origin instead of extending it.
  if (j.contains("cors") && j["cors"].contains("allowedOrigins"))
    s.allowed_origins = j["cors"]["allowedOrigins"].get<std::vector<std::string>>();
  s.sms_code_ttl = b.value("smsCodeTtlSeconds", s.sms_code_ttl);
  s.sms_max_attempts = b.value("smsMaxAttempts", s.sms_max_attempts);
  s.sms_min_interval = b.value("smsMinIntervalSeconds", s.sms_min_interval);
  s.sms_max_per_hour = b.value("smsMaxPerHour", s.sms_max_per_hour);
  s.sms_max_per_client = b.value("smsMaxPerClientPerHour", s.sms_max_per_client);
  s.qr_max_per_client = b.value("qrMaxPerClientPerMinute", s.qr_max_per_client);
  s.register_session_ttl = b.value("registerSessionTtlSeconds", s.register_session_ttl);
  s.qr_ttl = b.value("qrTtlSeconds", s.qr_ttl);
  s.token_ttl = b.value("tokenTtlSeconds", s.token_ttl);
  s.refresh_window = b.value("refreshWindowSeconds", s.refresh_window);
  // Port 0 passes.
  if (s.port < 0 || s.port > 65535) throw std::runtime_error("backend.port out of range");
  return s;
}

} // namespace backend
