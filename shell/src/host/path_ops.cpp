/*
 * Answers path questions by working on the text alone: parts are split, dropped or joined without
 * looking at the disk. The exceptions are resolving against the process's current folder and the
 * two scope folders, which the caller passes in. One function picks the operation by name and
 * throws on a bad argument; joining and resolving both end in the same normalization.
 */
#include "host/path_ops.hpp"

#include <set>
#include <stdexcept>
#include <unistd.h>

namespace quorvant::host {

using nlohmann::json;

namespace {

std::string text_arg(const json &args, const char *key, const std::string &operation) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string())
    throw std::runtime_error(operation + ": missing text argument " + key);
  return found->get<std::string>();
}

std::vector<std::string> texts_arg(const json &args, const std::string &operation) {
  auto found = args.find("paths");
  if (found == args.end() || !found->is_array())
    throw std::runtime_error(operation + ": missing argument paths (an array of texts)");
  std::vector<std::string> parts;
  for (const auto &value : *found) {
    if (!value.is_string()) throw std::runtime_error(operation + ": paths holds a value that is not text");
    parts.push_back(value.get<std::string>());
  }
  return parts;
}

// Trailing slashes go first, down to a single one: "/a/b//" gives "b", and "/" gives an empty
// text.
std::string basename_of(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "";
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The whole run of slashes before the last part is dropped, so "/a//b" gives "/a". "/b" gives "/"
// and "b" gives ".".
std::string dirname_of(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  while (slash > 0 && p[slash - 1] == '/') --slash;
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string current_folder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "/";
}

// Must name the same operations as the branches of run_path_operation: path_set asks this set
// first, so a branch without an entry here is not reached from there.
const std::set<std::string> kOperations = {"basename", "dirname", "extname", "is_absolute",
                                           "join",     "normalize", "resolve", "resolve_directory"};

}  // namespace

std::string normalize_path(const std::string &path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> kept;
  std::size_t from = 0;
  while (from <= path.size()) {
    auto slash = path.find('/', from);
    // The last part has no slash after it, so the end of the path stands in for one. That puts
    // from past the end and stops the loop.
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." takes back the last kept part. At the root of an absolute path it vanishes, while a
      // relative path keeps it: "/../a" gives "/a", and "a/../../b" gives "../b".
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) result += (i ? "/" : "") + kept[i];
  return result.empty() ? "." : result;
}

std::string join_paths(const std::vector<std::string> &parts) {
  std::string joined;
  for (const auto &part : parts) {
    if (part.empty()) continue;
    // A later part with a leading slash does not start afresh, unlike in resolve: "a" and "/b"
    // make "a//b", which normalizes to "a/b".
    joined += joined.empty() ? part : "/" + part;
  }
  return normalize_path(joined);
}

bool is_path_operation(const std::string &operation) { return kOperations.count(operation) > 0; }

json run_path_operation(const std::string &name, const json &args, const ScopeFolders &folders) {
  if (name == "resolve_directory") {
    const std::string directory = text_arg(args, "directory", name);
    std::string folder;
    if (directory == "AppCache") folder = folders.app_cache;
    else if (directory == "Download") folder = folders.download;
    else throw std::runtime_error("unknown directory: " + directory);
    if (folder.empty()) throw std::runtime_error("the " + directory + " folder cannot be determined");
    auto sub = args.find("path");
    if (sub != args.end() && sub->is_string() && !sub->get_ref<const std::string &>().empty())
      return join_paths({folder, sub->get<std::string>()});
    return folder;
  }
  if (name == "join") return join_paths(texts_arg(args, name));
  if (name == "normalize") return normalize_path(text_arg(args, "path", name));
  if (name == "is_absolute") {
    const std::string path = text_arg(args, "path", name);
    return !path.empty() && path[0] == '/';
  }
  if (name == "basename") {
    std::string base = basename_of(text_arg(args, "path", name));
    auto ext = args.find("ext");
    if (ext != args.end() && ext->is_string()) {
      const std::string &e = ext->get_ref<const std::string &>();
      // The suffix is cut only if something is left before it: with ext ".txt", "a.txt" becomes
      // "a" but ".txt" stays.
      if (!e.empty() && base.size() > e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0)
        base.resize(base.size() - e.size());
    }
    return base;
  }
  if (name == "dirname") return dirname_of(text_arg(args, "path", name));
  if (name == "extname") {
    const std::string base = basename_of(text_arg(args, "path", name));
    auto dot = base.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" and "a." both give an empty
    // text, "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return "";
    return base.substr(dot + 1);
  }
  if (name == "resolve") {
    std::string resolved;
    auto parts = texts_arg(args, name);
    // Walks from the right and stops at the first absolute part, since whatever stands before it
    // cannot matter: "/a", "b", "/c", "d" gives "/c/d".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (it->empty()) continue;
      resolved = resolved.empty() ? *it : *it + "/" + resolved;
      if ((*it)[0] == '/') break;
    }
    // With no absolute part, or no parts at all, the current folder becomes the base.
    if (resolved.empty() || resolved[0] != '/') resolved = current_folder() + "/" + resolved;
    return normalize_path(resolved);
  }
  throw std::runtime_error("path operation " + name + " does not exist");
}

}  // namespace quorvant::host
