// Which built-in host operations the page may call ("plugin:<set>|<operation>"),
// from which window and origin, and which folders and URLs they may touch.
// Fixed at build time; read-only once built, so concurrent checks need no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvant {

enum class GrantContext { local, remote };

struct OperationGrant {
  GrantContext context = GrantContext::local;
  std::string remote_url_pattern;             // only for remote grants (none in this table)
  std::vector<std::string> window_patterns;   // glob patterns over window labels
  std::vector<std::string> webview_patterns;  // glob patterns over web-view labels
  std::optional<std::uint64_t> scope_id;      // a command scope, for fs and opener grants
};

// One allowed (or denied) thing: a path pattern (may begin with $APPCACHE or
// $DOWNLOAD) or a URL pattern. `recursive` is carried but read by nothing: a
// pattern's own wildcards decide what it covers.
struct ScopeEntry {
  std::optional<std::string> path;
  std::optional<std::string> url;
  bool recursive = false;
};

struct OperationScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct AccessControlTable {
  // Names of the operation sets the table knows. It holds nothing for the
  // application's own commands, which is why those are never checked.
  std::set<std::string> catalogue;
  std::map<std::string, std::vector<OperationGrant>> allowed;  // key: whole call name
  std::map<std::string, std::vector<OperationGrant>> denied;   // empty
  std::map<std::uint64_t, OperationScope> command_scopes;      // ids 1 to 11
  std::map<std::string, OperationScope> global_scopes;         // "fs", "opener"
};

// Builds the table (120 keys, 167 grants, 11 command scopes, 2 global scopes).
AccessControlTable build_access_control_table();

// The one table of the process, built on first use.
const AccessControlTable &access_control_table();

struct AccessCheck {
  bool allowed = false;
  std::string refusal;                          // "Command <name> not allowed by ACL"
  std::vector<const OperationGrant *> grants;   // the kept grants
  std::set<std::uint64_t> scope_ids;            // union of their scope ids
};

// Checks one call. `name` is the whole call name ("plugin:fs|read_file");
// `local` says whether the calling page belongs to the application's own origin.
// Names without the "plugin:" prefix are the application's commands: allowed,
// with no grants.
AccessCheck check_operation(const AccessControlTable &table, const std::string &name,
                            const std::string &window_label, const std::string &webview_label,
                            bool local);

// Glob over labels: "*" any run, "?" one character, everything else exact.
bool label_matches(const std::string &pattern, const std::string &label);

}  // namespace quorvant
