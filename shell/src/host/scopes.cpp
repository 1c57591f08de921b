/*
 * Turns text from the page into a path or URL that the access-control table permits, or throws
 * Refusal. For paths, malformed text is rejected first, then canonical_path resolves symbolic
 * links, and only that result is matched against the scope patterns and handed back. A leading
 * $APPCACHE or $DOWNLOAD in a pattern stands for a folder that resolve_scope_folders worked out
 * beforehand; an empty folder there means unusable and matches nothing. URLs are matched as plain
 * text and returned unchanged.
 */
#include "host/scopes.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "host/app_identity.hpp"

namespace quorvant::host {

namespace {

// The backslash counts too, so a wildcard stops at it and "..\x" is seen as holding a parent
// component.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// "/a/b" → {"/", "a", "b"}; "a/b" → {"a", "b"}. The root is its own component,
// which no wildcard can match (wildcards never match a separator).
std::vector<std::string> components(const std::string &path) {
  // Empty and "." parts vanish, so "/a//./b/" gives {"/", "a", "b"}. A ".." is kept, because the
  // callers treat it differently: some refuse it, canonical_path walks it.
  std::vector<std::string> parts;
  if (!path.empty() && is_separator(path[0])) parts.push_back("/");
  std::string current;
  for (char c : path) {
    if (is_separator(c)) {
      if (!current.empty() && current != ".") parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty() && current != ".") parts.push_back(std::move(current));
  return parts;
}

// Folds ASCII letters only, independent of the locale; the bytes of multi-byte UTF-8 characters
// pass unchanged.
char fold(char c, bool ignore_case) {
  return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" / "?" over one text; `crosses` says whether wildcards may match "/" and "\".
bool glob(const std::string &pattern, const std::string &text, bool ignore_case, bool crosses) {
  // Greedy match that remembers only the last "*": `star` is its place in the pattern, `retry` the
  // text position up to which it has taken characters. With "*.exe" and "a.b.exe", the first "."
  // matches but "b" is not "e", so the star takes "a.", then "a.b", and the rest fits.
  std::size_t p = 0, s = 0, star = std::string::npos, retry = 0;
  while (s < text.size()) {
    bool wild_ok = crosses || !is_separator(text[s]);
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      retry = s;
    } else if (p < pattern.size() &&
               ((pattern[p] == '?' && wild_ok) ||
                (pattern[p] != '?' && fold(pattern[p], ignore_case) == fold(text[s], ignore_case)))) {
      ++p;
      ++s;
    } else if (star != std::string::npos && (crosses || !is_separator(text[retry]))) {
      // The star takes one more character and matching resumes right after it. The condition above
      // stops it from taking a separator when `crosses` is false.
      p = star + 1;
      s = ++retry;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing, so "a*" accepts "a"; any other pattern left over means the
  // text was too short.
  return p == pattern.size();
}

bool component_matches(const std::string &pattern, const std::string &name) {
  if (name == "/") return false;  // the root: only a literal folder prefix covers it
  return glob(pattern, name, /*ignore_case=*/true, /*crosses=*/false);
}

// Matches pattern parts from `i` against path parts from `j`, and both must run out together. A
// "**" tries taking zero parts, then one, and so on: {"**", "*.exe"} fits {"y.exe"} with zero and
// {"x", "y.exe"} with one. A closing "**" therefore also matches the folder itself.
bool components_match(const std::vector<std::string> &pattern, std::size_t i,
                      const std::vector<std::string> &path, std::size_t j) {
  if (i == pattern.size()) return j == path.size();
  if (pattern[i] == "**") {
    for (std::size_t k = j; k <= path.size(); ++k)
      if (components_match(pattern, i + 1, path, k)) return true;
    return false;
  }
  return j < path.size() && component_matches(pattern[i], path[j]) &&
         components_match(pattern, i + 1, path, j + 1);
}

// An unset variable and an empty one look the same to callers.
std::string env(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

// A relative or missing HOME is replaced by GLib's answer. Trailing slashes go, since
// download_folder compares the result as text; "/" itself stays.
std::string home_folder() {
  std::string home = env("HOME");
  if (home.empty() || home[0] != '/') home = g_get_home_dir();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// An XDG base folder: the variable when it holds an absolute path, else the default.
std::string xdg_folder(const char *variable, const char *default_below_home) {
  std::string value = env(variable);
  if (!value.empty() && value[0] == '/') return value;
  return home_folder() + "/" + default_below_home;
}

// Plain text joining: an absolute `b` is appended, not taken instead of `a`. An empty `a` yields a
// path below "/", so callers must rule out an empty folder first.
std::string join(std::string a, const std::string &b) {
  if (b.empty()) return a;
  if (a.empty() || a.back() != '/') a += '/';
  return a + b;
}

// Three outcomes: nullopt when the text is no "file:" URL, an empty string when GLib cannot
// convert it, else the decoded path. Callers must treat the empty string as a failure.
std::optional<std::string> file_url_to_path(const std::string &text) {
  if (text.rfind("file:", 0) != 0) return std::nullopt;
  gchar *path = g_filename_from_uri(text.c_str(), nullptr, nullptr);
  if (!path) return std::string();
  std::string result(path);
  g_free(path);
  return result;
}

}  // namespace

std::string app_cache_folder() { return join(xdg_folder("XDG_DATA_HOME", ".local/share"), kAppIdentifier); }
std::string former_app_cache_folder() { return join(xdg_folder("XDG_CACHE_HOME", ".cache"), kAppIdentifier); }

// Reads the user's XDG folder settings and takes the first usable download entry. With home
// "/home/u", the value "$HOME/dl" gives "/home/u/dl". Unquoted, unclosed or relative values are
// skipped, and a missing file leads straight to the default.
std::string download_folder() {
  const std::string home = home_folder();
  std::ifstream in(join(xdg_folder("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
  std::string line;
  while (std::getline(in, line)) {
    static const std::string key = "XDG_DOWNLOAD_DIR=";
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() < 2 || value.front() != '"') continue;
    auto close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    // "$HOME" must be followed by "/" or the end, so "$HOMEx" is not mistaken for the home folder.
    std::string folder;
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
      folder = home + value.substr(5);
    else if (!value.empty() && value[0] == '/')
      folder = value;
    else
      continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A disabled entry points at the home folder; never widen the scope to it.
    if (folder != home && folder != "/") return folder;
  }
  return join(home, "Downloads");
}

namespace {

// True when `folder` is `path` or one of its ancestors (both canonical).
bool covers(const std::string &folder, const std::string &path) {
  if (folder == "/" || folder == path) return true;
  // The byte after the prefix must be a slash, otherwise "/home/u" would cover "/home/user".
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

ScopeFolders resolve_scope_folders() {
  ScopeFolders folders;
  // The guards compare canonical forms: "$HOME/." or a link to the home folder
  // would otherwise pass as some other folder and open the whole home to the page.
  const auto home = canonical_path(home_folder());
  // Gives the canonical folder, or an empty string when it is the home folder or one of its
  // ancestors. With home "/home/u", "/home" is turned down and "/home/u/Downloads" is kept.
  auto usable = [&home](const std::string &folder) -> std::string {
    auto canonical = canonical_path(folder);
    if (!canonical || (home && covers(*canonical, *home))) return {};
    return *canonical;
  };
  folders.app_cache = usable(app_cache_folder());
  folders.download = usable(download_folder());
  // The fallback goes through the same guard; if it fails as well, the folder stays empty and
  // $DOWNLOAD patterns match nothing.
  if (folders.download.empty()) folders.download = usable(join(home_folder(), "Downloads"));
  return folders;
}

namespace {

// The lexical parent of a canonical path ("/" stays "/").
std::string parent_of(const std::string &path) {
  auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Owns one descriptor and closes it on destruction; copying is disabled because two owners would
// close it twice.
struct DirFd {
  int fd = -1;
  DirFd() = default;
  DirFd(const DirFd &) = delete;
  DirFd &operator=(const DirFd &) = delete;
  ~DirFd() { reset(-1); }
  // The argument is evaluated before the old descriptor is closed, so a call may open the next
  // folder relative to `fd` itself.
  void reset(int next) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }
};

}  // namespace

// Resolves links and ".." in an absolute path, which need not exist in full. Returns nullopt for
// relative, over-long or NUL-holding input, for a link that cannot be resolved and for a lookup
// that fails other than by absence. With `follow_final` false, a link in last place is kept as
// itself, so its own location is what gets checked.
std::optional<std::string> canonical_path(const std::string &absolute, bool follow_final) {
  if (absolute.empty() || absolute[0] != '/' || absolute.size() > kMaxPathLength ||
      absolute.find('\0') != std::string::npos)
    return std::nullopt;
  const auto parts = components(absolute);
  // One step per component, each relative to the folder reached so far, so the
  // work grows with the path's length (a link costs one realpath of its target).
  std::string current = "/";
  DirFd dir;
  dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Part 0 is the root, which `current` and `dir` already stand for.
  std::size_t i = 1;
  for (; i < parts.size(); ++i) {
    const std::string &name = parts[i];
    if (name == "..") {
      // Applied to the resolved path, as the kernel does: if "/a/l" links to "/x/y", then
      // "/a/l/.." becomes "/x".
      current = parent_of(current);
      dir.reset(::open(current.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      continue;
    }
    struct stat st;
    if (dir.fd < 0 || fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Below a file (ENOTDIR) or not there yet: the rest is taken as it is.
      if (dir.fd < 0 || errno == ENOENT || errno == ENOTDIR) break;
      return std::nullopt;  // permission and the like
    }
    const bool last = i + 1 == parts.size();
    if (S_ISLNK(st.st_mode)) {
      if (last && !follow_final) return join(current, name);
      char resolved[PATH_MAX];
      if (!realpath(join(current, name).c_str(), resolved)) return std::nullopt;  // dangling, loop
      // realpath has resolved the whole target, so its components need no further walk.
      current = resolved;
      if (!last) dir.reset(::open(current.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      continue;
    }
    current = join(current, name);
    // O_NOFOLLOW makes the open fail if the folder was swapped for a link since the fstatat. For
    // anything but a folder the descriptor becomes -1, which ends the walk at the next component.
    if (!last) dir.reset(S_ISDIR(st.st_mode) ? openat(dir.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
  }
  // What does not exist yet is added as text, which lets a file be checked before it is created.
  // With "new" missing, "/c/new/../x" becomes "/c/x".
  for (; i < parts.size(); ++i) current = parts[i] == ".." ? parent_of(current) : join(current, parts[i]);
  // Link targets can make the result longer than the input, hence a second length check.
  if (current.size() > kMaxPathLength) return std::nullopt;
  return current;
}

// Looks at whole components, so "a..b" passes while "a/../b" does not.
bool has_parent_component(const std::string &path) {
  for (const auto &part : components(path))
    if (part == "..") return true;
  return false;
}

bool path_pattern_matches(const std::string &pattern, const ScopeFolders &folders,
                          const std::string &path) {
  auto pattern_parts = components(pattern);
  std::vector<std::string> folder_parts;
  if (!pattern_parts.empty() && pattern_parts[0][0] == '$') {
    const std::string &variable = pattern_parts[0];
    std::string folder;
    if (variable == "$APPCACHE") folder = folders.app_cache;
    else if (variable == "$DOWNLOAD") folder = folders.download;
    if (folder.empty()) return false;  // unknown folder: the entry matches nothing
    folder_parts = components(folder);
    pattern_parts.erase(pattern_parts.begin());
  }
  auto path_parts = components(path);
  if (path_parts.size() < folder_parts.size()) return false;
  for (std::size_t i = 0; i < folder_parts.size(); ++i)
    if (folder_parts[i] != path_parts[i]) return false;  // folders compare case-exactly
  // Without a variable no folder part is cut off, so `rest` begins with "/", which only a "**" can
  // step over.
  std::vector<std::string> rest(path_parts.begin() + static_cast<long>(folder_parts.size()),
                                path_parts.end());
  return components_match(pattern_parts, 0, rest, 0);
}

bool url_pattern_matches(const std::string &pattern, const std::string &url) {
  return glob(pattern, url, /*ignore_case=*/false, /*crosses=*/true);
}

// Merges the global "fs" entries with those of the given scope ids. Entries without a path are
// ignored, and an empty allow list permits nothing.
PathScope fs_scope(const AccessControlTable &table, const std::set<std::uint64_t> &scope_ids) {
  PathScope scope;
  auto add = [&scope](const OperationScope &from) {
    for (const auto &e : from.allow)
      if (e.path) scope.allow.push_back(*e.path);
    for (const auto &e : from.deny)
      if (e.path) scope.deny.push_back(*e.path);
  };
  if (auto global = table.global_scopes.find("fs"); global != table.global_scopes.end())
    add(global->second);
  for (auto id : scope_ids)
    if (auto found = table.command_scopes.find(id); found != table.command_scopes.end())
      add(found->second);
  return scope;
}

// A known name may still yield an empty string when its folder was unusable; checked_fs_path
// refuses that case.
std::string base_folder(const std::string &name, const ScopeFolders &folders) {
  if (name == "AppCache") return folders.app_cache;
  if (name == "Download") return folders.download;
  throw Refusal("unknown base directory: " + name);
}

void check_path_text(const std::string &path) {
  // A NUL would cut the path short where the system reads it ("x.exe\0.png").
  if (path.find('\0') != std::string::npos) throw Refusal("invalid path: it holds a NUL character");
  if (path.size() > kMaxPathLength)
    throw Refusal("invalid path: longer than " + std::to_string(kMaxPathLength) + " bytes");
}

std::string checked_fs_path(const std::string &argument, const std::string &base_dir,
                            const PathScope &scope, const ScopeFolders &folders,
                            bool follow_final) {
  check_path_text(argument);
  std::string path = argument;
  if (auto from_url = file_url_to_path(argument)) {
    if (from_url->empty()) throw Refusal("invalid file URL: " + argument);
    path = *from_url;
    check_path_text(path);
  }
  if (has_parent_component(path)) throw Refusal(kTraverseRefusal);
  if (path.empty() || path[0] != '/') {
    std::string base = base_dir.empty() ? std::string() : base_folder(base_dir, folders);
    // Covers both a missing base and an unusable folder. Joining onto an empty base would turn "x"
    // into "/x".
    if (base.empty()) throw Refusal("forbidden path: " + path);
    path = join(base, path);
  }
  check_path_text(path);
  auto canonical = canonical_path(path, follow_final);
  if (!canonical) throw Refusal("forbidden path: " + path);
  // Deny patterns come first, so they win over any allow pattern; a path that matches neither list
  // is refused at the end.
  for (const auto &pattern : scope.deny)
    if (path_pattern_matches(pattern, folders, *canonical)) throw Refusal("forbidden path: " + *canonical);
  for (const auto &pattern : scope.allow)
    if (path_pattern_matches(pattern, folders, *canonical)) return *canonical;
  throw Refusal("forbidden path: " + *canonical);
}

std::string checked_open_path(const std::string &path, const std::string &program,
                              const AccessControlTable &table,
                              const std::set<std::uint64_t> &scope_ids,
                              const ScopeFolders &folders) {
  // An over-long path is not echoed whole: the answer would be as large as the call.
  std::string refusal = "Not allowed to open path " +
                        (path.size() > kMaxPathLength ? path.substr(0, 200) + "... (longer than 4096 bytes)" : path);
  if (!program.empty()) refusal += " with " + program;
  std::string local = path;
  if (auto from_url = file_url_to_path(path)) local = *from_url;
  // An empty `local` also stands for a file URL that could not be converted. The original text is
  // searched for NUL separately, because the conversion reads it only up to the first one.
  if (local.empty() || local[0] != '/' || has_parent_component(local) || local.find('\0') != std::string::npos ||
      path.find('\0') != std::string::npos || local.size() > kMaxPathLength)
    throw Refusal(refusal);
  auto canonical = canonical_path(local);
  if (!canonical) throw Refusal(refusal);
  // Holds pointers into `table`, which stays unchanged for the length of this call.
  std::vector<const ScopeEntry *> entries;
  if (auto global = table.global_scopes.find("opener"); global != table.global_scopes.end())
    for (const auto &e : global->second.allow) entries.push_back(&e);
  for (auto id : scope_ids)
    if (auto found = table.command_scopes.find(id); found != table.command_scopes.end())
      for (const auto &e : found->second.allow) entries.push_back(&e);
  for (const auto *e : entries) {
    // No entry of the table names a program, so each permits only the default one.
    if (e->path && program.empty() && path_pattern_matches(*e->path, folders, *canonical))
      return *canonical;
  }
  throw Refusal(refusal);
}

std::string checked_open_url(const std::string &url, const std::string &program,
                             const AccessControlTable &table) {
  // Naming a program skips the search altogether, so such a call ends in the refusal below.
  if (program.empty())
    if (auto global = table.global_scopes.find("opener"); global != table.global_scopes.end())
      for (const auto &e : global->second.allow)
        if (e.url && url_pattern_matches(*e.url, url)) return url;
  std::string refusal = "Not allowed to open url " + url;
  if (!program.empty()) refusal += " with " + program;
  throw Refusal(refusal);
}

std::string checked_reveal_item(const std::string &path, const AccessControlTable &table,
                                const ScopeFolders &folders) {
  const Refusal refusal("Not allowed to reveal path " + path);
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || path.size() > kMaxPathLength ||
      has_parent_component(path))
    throw refusal;
  auto item = canonical_path(path);
  struct stat st;
  // canonical_path accepts items that do not exist, so existence is tested here. The root is
  // turned down because it has no folder to be shown in.
  if (!item || *item == "/" || lstat(item->c_str(), &st) != 0) throw refusal;
  const std::string folder = parent_of(*item);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw refusal;
  // No scope ids are passed, so only the global "fs" entries count.
  const PathScope scope = fs_scope(table, {});
  auto inside = [&](const std::string &p) {
    for (const auto &pattern : scope.allow)
      if (path_pattern_matches(pattern, folders, p)) return true;
    return false;
  };
  if (!inside(*item) || !inside(folder)) throw refusal;
  return *item;
}

std::string checked_shell_open(const std::string &target, const std::string &program) {
  // Compiled once on first use and kept for the life of the process.
  static GRegex *const pattern = g_regex_new(kShellOpenPattern, G_REGEX_OPTIMIZE,
                                             static_cast<GRegexMatchFlags>(0), nullptr);
  GMatchInfo *info = nullptr;
  bool whole = false;
  // GLib's regex matching expects valid UTF-8 unless compiled as raw, so the text is validated
  // first. If a test fails before the match, `info` stays null, which g_match_info_free accepts.
  if (g_utf8_validate(target.c_str(), static_cast<gssize>(target.size()), nullptr) &&
      target.find('\0') == std::string::npos &&
      g_regex_match(pattern, target.c_str(), static_cast<GRegexMatchFlags>(0), &info)) {
    // These are byte offsets, not character counts, so `end` can be compared with size().
    gint start = 0, end = 0;
    // The match must cover the whole target: "." stops at a line break, and a
    // target with one would otherwise pass on its first line alone.
    whole = g_match_info_fetch_pos(info, 0, &start, &end) && start == 0 &&
            end == static_cast<gint>(target.size());
  }
  g_match_info_free(info);
  if (!whole)
    throw Refusal(std::string("Scoped command argument at position 0 was found, but failed regex "
                              "validation ") +
                  kShellOpenPattern);
  // Comes after the pattern test, so a bad target with a program is answered with the regex text.
  if (!program.empty()) throw Refusal("Not allowed to open " + target + " with " + program);
  return target;
}

}  // namespace quorvant::host
