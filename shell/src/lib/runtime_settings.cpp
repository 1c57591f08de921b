/*
 * Loads the JSON settings file and answers lookups by dotted key. load_runtime_settings picks the
 * file, makes its path absolute and parses it; text() then walks the tree through at(), and path()
 * and public_settings build on text(). A missing key and a value of the wrong type look the same
 * to callers: both come back empty.
 */
#include "lib/runtime_settings.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace quorvant {

std::string executable_folder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts a long target short without an error and adds no terminator, so a completely
  // filled buffer counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

namespace {

// Walks one object level per key part: "tiles.url" finds "tiles" in the root, then "url" inside
// it. Null means a part is absent or its parent is no object; an empty key gives the root itself.
const nlohmann::json *at(const nlohmann::json &root, const char *dotted) {
  const nlohmann::json *node = &root;
  std::string_view rest(dotted);
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const std::string key(rest.substr(0, dot));
    if (!node->is_object()) return nullptr;
    const auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return node;
}

}  // namespace

std::string RuntimeSettings::text(const char *dotted) const {
  const nlohmann::json *value = at(root, dotted);
  return value && value->is_string() ? value->get<std::string>() : std::string{};
}

std::filesystem::path RuntimeSettings::path(const char *dotted) const {
  const std::string value = text(dotted);
  if (value.empty()) return {};
  std::filesystem::path p(value);
  // load_runtime_settings makes `file` absolute, so the result does not depend on the working
  // directory.
  return p.is_absolute() ? p.lexically_normal() : (file.parent_path() / p).lexically_normal();
}

std::optional<RuntimeSettings> load_runtime_settings(const char *environment_file, std::string &error) {
  RuntimeSettings settings;
  settings.file = environment_file && *environment_file ? std::filesystem::path(environment_file)
                                                         : std::filesystem::path(executable_folder() + "settings.json");
  if (settings.file.is_relative()) settings.file = std::filesystem::absolute(settings.file);
  std::ifstream in(settings.file, std::ios::binary);
  if (!in) {
    error = "cannot read " + settings.file.string();
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
  // check below.
  settings.root = nlohmann::json::parse(text.str(), nullptr, false);
  if (!settings.root.is_object()) {
    error = settings.file.string() + " is not a JSON object";
    return std::nullopt;
  }
  return settings;
}

namespace {

// Base addresses are joined with object names and paths by plain concatenation.
std::string with_slash(std::string url) {
  // An unset address stays empty rather than becoming "/".
  if (!url.empty() && url.back() != '/') url.push_back('/');
  return url;
}

}  // namespace

nlohmann::json public_settings(const RuntimeSettings &settings) {
  return {
      {"backendUrl", settings.text("backend.url")},
      {"documentDatabaseUrl", with_slash(settings.text("documentDatabase.url"))},
      {"ossBaseUrl", with_slash(settings.text("objectStore.publicBase"))},
      {"staticHostUrl", with_slash(settings.text("staticHost.url"))},
      {"tilesUrl", with_slash(settings.text("tiles.url"))},
      {"tilesToken", settings.text("tiles.token")},
      {"officeEditorAppId", settings.text("officeEditor.appId")},
      {"officeEditorSdkUrl", settings.text("officeEditor.sdkUrl")},
      {"localDatabasePassword", settings.text("localDatabase.password")},
  };
}

}  // namespace quorvant
