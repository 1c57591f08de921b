/*
 * Loads the JSON settings file and answers typed lookups in it by dotted key. load_settings picks
 * the file, parses it and returns a Settings that owns the tree. The accessors then walk that tree
 * through find and fall back when a key is absent or holds another type. The file's own location
 * is kept because relative path settings are resolved against it.
 */
#include "settings.hpp"

#include "boundary.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace morvek {
namespace {

std::filesystem::path settings_file() {
  // An empty variable counts as unset.
  if (const char *env = std::getenv("QUORVANT_SETTINGS"); env && *env) return env;
  return library_folder() / "settings.json";
}

// Descends one object per dot-separated part, so a key that itself contains a dot cannot be
// reached. The result points into root and is valid only while that tree lives unchanged.
const nlohmann::json *find(const nlohmann::json &root, const char *dotted) {
  const nlohmann::json *node = &root;
  std::string key;
  std::istringstream parts(dotted);
  while (std::getline(parts, key, '.')) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

}  // namespace

std::filesystem::path library_folder() {
  Dl_info info{};
  // Any symbol of this library names the shared object it lives in.
  if (dladdr(reinterpret_cast<void *>(&load_settings), &info) == 0 || info.dli_fname == nullptr)
    throw Failure("cannot locate the library");
  // The loader may report the name it was given, relative to the working folder.
  std::error_code ec;
  std::filesystem::path lib = std::filesystem::weakly_canonical(std::filesystem::absolute(info.dli_fname), ec);
  if (ec) lib = info.dli_fname;
  return lib.parent_path();
}

std::string Settings::text(const char *dotted, const std::string &fallback) const {
  const nlohmann::json *v = find(root, dotted);
  return (v && v->is_string()) ? v->get<std::string>() : fallback;
}

double Settings::number(const char *dotted, double fallback) const {
  const nlohmann::json *v = find(root, dotted);
  return (v && v->is_number()) ? v->get<double>() : fallback;
}

std::filesystem::path Settings::path(const char *dotted) const {
  std::string t = text(dotted);
  if (t.empty()) return {};
  std::filesystem::path p(t);
  // With the file at /opt/m/settings.json, "../data" becomes /opt/data. The clean-up is purely
  // lexical, so the target need not exist.
  if (p.is_relative()) p = file.parent_path() / p;
  return p.lexically_normal();
}

Settings load_settings() {
  Settings s;
  s.file = settings_file();
  std::ifstream in(s.file);
  if (!in) throw Failure("cannot read settings file " + s.file.string());
  // With exceptions off, a syntax error yields a discarded value, which the check below turns into
  // Failure.
  s.root = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (s.root.is_discarded() || !s.root.is_object())
    throw Failure("settings file is not a JSON object: " + s.file.string());
  return s;
}

}  // namespace morvek
