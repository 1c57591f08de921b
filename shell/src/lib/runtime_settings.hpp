// The shell's view of the one settings file: JSON named by $QUORVANT_SETTINGS, else
// settings.json in the executable's folder. Read once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvant {

// The folder of the running executable, with a trailing slash, or "".
std::string executable_folder();

struct RuntimeSettings {
  std::filesystem::path file;  // the settings file in use
  nlohmann::json root = nlohmann::json::object();

  // The text at a dotted key ("documentDatabase.url"); empty when absent or not text.
  std::string text(const char *dotted) const;
  // A path setting, resolved against the settings file's folder when relative;
  // empty when the key is absent or empty.
  std::filesystem::path path(const char *dotted) const;
};

// The settings, or nothing (with the reason in `error`) when the file is missing
// or not a JSON object. `environment_file` stands for $QUORVANT_SETTINGS.
std::optional<RuntimeSettings> load_runtime_settings(const char *environment_file, std::string &error);

// The values the page itself must know (service addresses, the tile token, the local
// databases' password, the office editor's id), under the web UI's own names. No
// service credential or key file is ever among them. Base addresses end with "/".
nlohmann::json public_settings(const RuntimeSettings &settings);

}  // namespace quorvant
