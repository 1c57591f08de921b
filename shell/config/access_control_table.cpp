/*
 * Builds the table of calls the page may make and answers whether one call passes. The constant
 * lists name the granted operations; build_access_control_table first gives each a plain grant for
 * the "main" window, then swaps the grants of scoped keys for one per scope id, and lastly fills
 * the path and URL patterns. check_operation looks a call up by its whole name and keeps the
 * grants that fit the caller's origin and labels. It hands back scope ids but does not test paths
 * or URLs against them. The shared table is built on first use and is constant from then on.
 */
#include "access_control_table.hpp"

#include <initializer_list>
#include <utility>

namespace quorvant {

namespace {

// The set and an operation are joined as "plugin:<set>|<operation>", so a spelling here must equal
// the name the page calls.
struct SetGrants {
  const char *set;
  std::initializer_list<const char *> operations;
};

// The granted operations, by set. Everything else (window setters and actions,
// most web-view operations, the app set's hide/show/theme/icon/data-store
// operations, shell execute/spawn/kill/stdin_write, fs size, log) is refused
// simply by being absent.
const SetGrants kGranted[] = {
    {"app", {"host_version", "identifier", "name", "version"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
      "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "rename", "scope-app-index", "scope-app-recursive",
      "seek", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "scale_factor", "theme", "title"}},
};

// Pairs each key with each id in the same row. A key must also be listed in kGranted, because the
// builder looks it up with at().
struct ScopedGrants {
  std::initializer_list<const char *> keys;
  std::initializer_list<std::uint64_t> scope_ids;
};

// Keys that carry one grant per command scope instead of one plain grant.
const ScopedGrants kScoped[] = {
    {{"plugin:fs|copy_file", "plugin:fs|create", "plugin:fs|ftruncate", "plugin:fs|remove",
      "plugin:fs|rename", "plugin:fs|truncate", "plugin:fs|write_text_file"},
     {5, 10}},
    {{"plugin:fs|write", "plugin:fs|write_file"}, {4, 5, 9, 10}},
    {{"plugin:fs|mkdir"}, {2, 5, 7, 10}},
    {{"plugin:fs|open"}, {4, 6, 9, 11}},
    {{"plugin:fs|exists", "plugin:fs|read_dir", "plugin:fs|read_file", "plugin:fs|read_text_file",
      "plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next"},
     {3, 6, 8, 11}},
    {{"plugin:fs|fstat", "plugin:fs|lstat", "plugin:fs|read", "plugin:fs|seek", "plugin:fs|stat",
      "plugin:fs|unwatch", "plugin:fs|watch"},
     {6, 11}},
    {{"plugin:fs|scope-app-index"}, {2, 7}},
    {{"plugin:fs|scope-app-recursive"}, {3, 8}},
    {{"plugin:opener|open_path"}, {1}},
};

// No web-view pattern is set, so such a grant matches through the window label alone. Without a
// scope_id it adds nothing to the scope ids of a check.
OperationGrant main_window_grant(std::optional<std::uint64_t> scope_id = std::nullopt) {
  OperationGrant grant;
  grant.context = GrantContext::local;
  grant.window_patterns = {"main"};
  grant.scope_id = scope_id;
  return grant;
}

ScopeEntry path_entry(std::string pattern, bool recursive) {
  ScopeEntry entry;
  entry.path = std::move(pattern);
  entry.recursive = recursive;
  return entry;
}

ScopeEntry url_entry(std::string pattern) {
  ScopeEntry entry;
  entry.url = std::move(pattern);
  return entry;
}

// Matches the whole of s, not a part of it. For "a*c" on "abcc", the star first takes nothing,
// then "b"; c matches but a c is left over, so the star grows to "bc" and the match succeeds.
bool glob(const char *p, const char *s) {
  // Iterative "*" / "?" matcher with one backtrack point.
  const char *star = nullptr, *retry = nullptr;
  while (*s) {
    // Tested before the literal comparison, so that a star in the pattern stays a wildcard even
    // when the text holds a star too.
    if (*p == '*') {
      star = p++;
      retry = s;
    } else if (*p && (*p == '?' || *p == *s)) {
      ++p;
      ++s;
    } else if (star) {
      // Lets the latest star swallow one more character and retries after it. Earlier stars need
      // no second try, since the latest one can take up whatever they would have.
      p = star + 1;
      s = ++retry;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Trailing stars match the empty rest; any other pattern character left over means the text was
  // too short.
  return *p == '\0';
}

}  // namespace

bool label_matches(const std::string &pattern, const std::string &label) {
  return glob(pattern.c_str(), label.c_str());
}

// The order matters: the scoped pass replaces grants made by the plain pass, and the extra shell
// grant is added to one already there.
AccessControlTable build_access_control_table() {
  AccessControlTable table;
  table.catalogue = {"core",      "core:app",      "core:event", "core:image", "core:menu",
                     "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                     "dialog",    "fs",            "log",        "opener",     "shell"};

  for (const auto &set : kGranted)
    for (const char *operation : set.operations)
      table.allowed[std::string("plugin:") + set.set + "|" + operation] = {main_window_grant()};
  for (const auto &scoped : kScoped)
    for (const char *key : scoped.keys) {
      // at() throws for a key that the plain pass did not create, so a misspelt scoped key stops
      // the build instead of adding a new permission.
      auto &grants = table.allowed.at(key);
      grants.clear();
      for (auto id : scoped.scope_ids) grants.push_back(main_window_grant(id));
    }
  // The "open" operation is granted twice (its default permission and an explicit one).
  table.allowed.at("plugin:shell|open").push_back(main_window_grant());

  // The ids must agree with those in kScoped; an id used there but not listed here would lead to
  // no patterns.
  const std::pair<std::uint64_t, const char *> command_scopes[] = {
      {1, "$APPCACHE/**/*.exe"}, {2, "$APPCACHE/**"}, {3, "$APPCACHE/**"}, {4, "$APPCACHE"},
      {5, "$APPCACHE/**"},       {6, "$APPCACHE/**"}, {7, "$DOWNLOAD/**"}, {8, "$DOWNLOAD/**"},
      {9, "$DOWNLOAD"},          {10, "$DOWNLOAD/**"}, {11, "$DOWNLOAD/**"}};
  for (const auto &[id, pattern] : command_scopes)
    table.command_scopes[id].allow.push_back(path_entry(pattern, true));

  auto &fs = table.global_scopes["fs"].allow;
  for (const char *folder : {"$APPCACHE", "$DOWNLOAD"}) {
    const std::string f = folder;
    // Together with the five entries below this makes eight per folder, 16 in all. The repeats add
    // no reach, as they hold the same patterns.
    for (int i = 0; i < 3; ++i) fs.push_back(path_entry(f + "/**", true));
    fs.push_back(path_entry(f, false));
    fs.push_back(path_entry(f + "/*", false));
    fs.push_back(path_entry(f + "/**", true));
    fs.push_back(path_entry(f, false));
    fs.push_back(path_entry(f + "/*", false));
  }
  auto &opener = table.global_scopes["opener"].allow;
  opener.push_back(path_entry("*", true));
  // Two rounds of four URL patterns, after the one path pattern, give nine opener entries.
  for (int i = 0; i < 2; ++i)
    for (const char *url : {"mailto:*", "tel:*", "http://*", "https://*"})
      opener.push_back(url_entry(url));
  return table;
}

const AccessControlTable &access_control_table() {
  // Initialisation of a local static runs once even when several threads make the first call
  // together.
  static const AccessControlTable table = build_access_control_table();
  return table;
}

// The returned grants point into `table`, so it must outlive the result and stay unchanged
// meanwhile.
AccessCheck check_operation(const AccessControlTable &table, const std::string &name,
                            const std::string &window_label, const std::string &webview_label,
                            bool local) {
  AccessCheck check;
  static const std::string prefix = "plugin:";
  if (name.rfind(prefix, 0) != 0) {
    check.allowed = true;  // the application's own command: never checked
    return check;
  }
  // Set before the tests so that every early return below is already a complete refusal; it is
  // cleared only on success.
  check.refusal = "Command " + name + " not allowed by ACL";
  // A denied name is refused before its grants are looked at, whatever window or origin the denial
  // was written for.
  if (table.denied.count(name)) return check;
  auto found = table.allowed.find(name);
  if (found == table.allowed.end()) return check;
  for (const auto &grant : found->second) {
    if ((grant.context == GrantContext::local) != local) continue;
    // Remote grants would also match the page's URL; this table has none, so a
    // remote origin never matches anything.
    if (grant.context == GrantContext::remote) continue;
    // One matching pattern is enough, from either list. A grant with both lists empty matches
    // nothing.
    bool matches = false;
    for (const auto &p : grant.window_patterns) matches = matches || label_matches(p, window_label);
    for (const auto &p : grant.webview_patterns)
      matches = matches || label_matches(p, webview_label);
    if (!matches) continue;
    check.grants.push_back(&grant);
    // For "plugin:fs|read_file" called locally from window "main" this collects 3, 6, 8 and 11.
    if (grant.scope_id) check.scope_ids.insert(*grant.scope_id);
  }
  // A known name is still refused when no grant fits, for example when the window label is "main2"
  // and not "main".
  if (check.grants.empty()) return check;
  check.allowed = true;
  check.refusal.clear();
  return check;
}

}  // namespace quorvant
