// What the fs and opener operations may touch: the two folders behind $APPCACHE and
// $DOWNLOAD, the path and URL patterns of the access-control table, and the checks
// that turn a page's path argument into a path the operation may use.
//
// Linux forms of the rules:
// - folders are compared case-exactly (different folders on this file system); only
//   the remainder of a pattern ("*.exe") ignores case;
// - the scope folders and every checked path are canonical: the deepest existing
//   ancestor is resolved with realpath and the rest appended, so a symbolic link
//   anywhere on the way that leads out of scope is refused, also for a file that
//   does not exist yet; a dangling link on the way is refused;
// - a download folder whose canonical form is the home folder or one of its
//   ancestors is ignored (then ~/Downloads, under the same rule); so is a cache
//   folder that would cover the home folder;
// - a path with a NUL byte, or longer than kMaxPathLength bytes, is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "access_control_table.hpp"

namespace quorvant::host {

// Refusal of a call; what() is the text the page's call rejects with.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxPathLength = 4096;  // PATH_MAX

struct ScopeFolders {
  std::string app_cache;  // canonical; empty when it cannot be determined
  std::string download;   // canonical; empty when it cannot be determined
};

// $XDG_DATA_HOME/com.varnel.app (default ~/.local/share/com.varnel.app): persistent,
// since pending uploads live there and cache cleaners empty $XDG_CACHE_HOME.
std::string app_cache_folder();
// Where that folder was kept before: $XDG_CACHE_HOME/com.varnel.app.
std::string former_app_cache_folder();
// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads.
std::string download_folder();
// Both, canonical. Read from the environment on every call (cheap), so the folders
// follow HOME / XDG_* as they are when the call runs.
ScopeFolders resolve_scope_folders();

// The canonical form of an absolute path: realpath of its deepest existing
// ancestor plus the rest. With follow_final false a link in the last component is
// kept (lstat, remove, rename act on the link). nullopt when a dangling link or an
// unreadable component is in the way.
std::optional<std::string> canonical_path(const std::string &absolute, bool follow_final = true);

// True when a component of the path is "..". Both "/" and "\" separate.
bool has_parent_component(const std::string &path);

// Path pattern match over a canonical absolute path.
bool path_pattern_matches(const std::string &pattern, const ScopeFolders &folders,
                          const std::string &path);
// URL pattern match: "*" crosses "/", letters compare with case.
bool url_pattern_matches(const std::string &pattern, const std::string &url);

// The path patterns that apply to an fs call: the fs global scope plus the command
// scopes the call's grants name.
struct PathScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};
PathScope fs_scope(const AccessControlTable &table, const std::set<std::uint64_t> &scope_ids);

// "AppCache" or "Download" → the folder; throws Refusal for another name.
std::string base_folder(const std::string &name, const ScopeFolders &folders);

// A page path argument (text, or a file: URL) → the canonical path an fs operation
// may touch. `base_dir` (may be empty) names the folder a relative path is joined
// onto. Throws Refusal with the traverse text for "..", and "forbidden path: <path>"
// when the path is outside the scope (a relative path without base folder is).
std::string checked_fs_path(const std::string &argument, const std::string &base_dir,
                            const PathScope &scope, const ScopeFolders &folders,
                            bool follow_final = true);

// Refuses (Refusal) a path argument with a NUL byte or longer than kMaxPathLength.
void check_path_text(const std::string &path);

inline constexpr const char *kTraverseRefusal =
    "cannot traverse directory, rewrite the path without the use of `../`";

// The opener's and shell's own checks. Each throws Refusal with its text, or
// returns what to launch: a canonical path (open_path) or the URL.
std::string checked_open_path(const std::string &path, const std::string &program,
                              const AccessControlTable &table,
                              const std::set<std::uint64_t> &scope_ids,
                              const ScopeFolders &folders);
std::string checked_open_url(const std::string &url, const std::string &program,
                             const AccessControlTable &table);
// reveal_item_in_dir: an existing item inside the fs global scope whose folder is
// inside it too and is a folder; the canonical item, or Refusal
// "Not allowed to reveal path <path>".
std::string checked_reveal_item(const std::string &path, const AccessControlTable &table,
                                const ScopeFolders &folders);
std::string checked_shell_open(const std::string &target, const std::string &program);

inline constexpr const char *kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

}  // namespace quorvant::host
