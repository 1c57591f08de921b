// The library's view of the one settings file: JSON named by $QUORVANT_SETTINGS, else
// settings.json in the folder of the loaded libmorvek.so. Read on every call, so a
// changed file takes effect without a restart and nothing is cached across threads.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace morvek {

struct Settings {
  std::filesystem::path file;  // the settings file in use
  nlohmann::json root;

  // The text at a dotted key ("objectStore.writeBase"); `fallback` when absent.
  std::string text(const char *dotted, const std::string &fallback = std::string()) const;
  double number(const char *dotted, double fallback) const;
  // A path setting, resolved against the settings file's folder when relative;
  // empty when the key is absent or empty.
  std::filesystem::path path(const char *dotted) const;
};

// Throws morvek::Failure when no settings file can be found or parsed.
Settings load_settings();

// The folder of the loaded libmorvek.so (of the program, where the library's code is
// linked into one), where the files installed beside it are found.
// Throws morvek::Failure when the loader cannot say.
std::filesystem::path library_folder();

}  // namespace morvek
