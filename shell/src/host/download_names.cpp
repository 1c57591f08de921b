/*
 * Turns a suggested download name into a path that the caller's test reports as free, by stripping
 * directories and control characters and then counting up a number before the extension.
 */
#include "host/download_names.hpp"

#include <sys/stat.h>

namespace quorvant::host {

std::string plain_file_name(const std::string &suggested) {
  std::string name = suggested;
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string clean;
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f) clean += static_cast<char>(c);
  if (clean.empty() || clean == "." || clean == "..") return "download";
  return clean;
}

std::string unique_download_path(const std::string &folder, const std::string &suggested,
                                 const std::function<bool(const std::string &)> &taken) {
  const std::string name = plain_file_name(suggested);
  auto dot = name.rfind('.');
  // Without a usable dot the whole name is the stem, so ".profile" becomes ".profile (1)", while
  // "a.tar.gz" splits at its last dot and becomes "a.tar (1).gz".
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  const std::string stem = name.substr(0, dot), extension = name.substr(dot);
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  std::string candidate = base + name;
  for (unsigned n = 1; taken(candidate); ++n)
    candidate = base + stem + " (" + std::to_string(n) + ")" + extension;
  return candidate;
}

bool path_is_taken(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace quorvant::host
