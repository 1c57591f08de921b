// The access check in front of every built-in operation: which keys pass, from
// which window and origin, and in which order the refusals come.
#include <set>

#include "access_control_table.hpp"
#include "acl_test_support.hpp"

namespace {

using namespace acl_test;

// Pins the contents of the built-in grant table, then sends real calls through the router to see
// what that table does to them. Some tests read the table or ask check_operation directly; the
// others use call(), which builds a command, hands it to handle_plugin_call with a window and an
// origin, and waits for the answer. A RecordingPort plays the host, so window queries get canned
// replies and emitted events can be counted. The counts and texts are exact, so a change to a
// grant, a scope or a message has to be made here as well.
TEST(acl_table, HoldsTheGrantedKeysWithTheirScopes) {
  const auto &table = quorvant::access_control_table();
  std::size_t grants = 0;
  std::set<std::string> sets;
  for (const auto &[key, list] : table.allowed) {
    grants += list.size();
    // Keys have the form plugin:set|operation. The 7 skips "plugin:", and the position of the bar
    // less 7 is the length of the set name: in "plugin:fs|exists" the bar is at 9, so 2 characters
    // are taken, giving "fs".
    sets.insert(key.substr(7, key.find('|') - 7));
    for (const auto &grant : list) {
      // These three expectations hold for every grant, and the refusals of other windows and
      // remote origins further down rest on them.
      EXPECT_EQ(grant.context, quorvant::GrantContext::local) << key;
      EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webview_patterns.empty()) << key;
    }
  }
  // There are more grants than keys because one key can be granted several times, each time with
  // its own scopes; plugin:fs|exists alone has four.
  EXPECT_EQ(table.allowed.size(), 120u);
  EXPECT_EQ(grants, 167u);
  EXPECT_EQ(sets.size(), 13u);
  // With no deny entries, a refusal in these tests comes from the lack of a matching grant.
  EXPECT_TRUE(table.denied.empty());
  EXPECT_EQ(table.command_scopes.size(), 11u);
  EXPECT_EQ(table.global_scopes.at("fs").allow.size(), 16u);
  EXPECT_EQ(table.global_scopes.at("opener").allow.size(), 9u);
  EXPECT_EQ(table.catalogue.size(), 15u);

  // Asks as the local main window, so that the key is the only thing that varies between the
  // expectations below.
  auto ids = [&](const std::string &key) {
    return quorvant::check_operation(table, key, "main", "main", true).scope_ids;
  };
  EXPECT_EQ(ids("plugin:fs|exists"), (std::set<std::uint64_t>{3, 6, 8, 11}));
  EXPECT_EQ(ids("plugin:fs|write_file"), (std::set<std::uint64_t>{4, 5, 9, 10}));
  EXPECT_EQ(ids("plugin:fs|mkdir"), (std::set<std::uint64_t>{2, 5, 7, 10}));
  EXPECT_EQ(ids("plugin:opener|open_path"), (std::set<std::uint64_t>{1}));
  // An empty set does not mean refused: plugin:path|join passes the check in the next test, it
  // just carries no command scope.
  EXPECT_TRUE(ids("plugin:path|join").empty());
  EXPECT_EQ(quorvant::check_operation(table, "plugin:fs|exists", "main", "main", true).grants.size(), 4u);
  EXPECT_EQ(quorvant::check_operation(table, "plugin:shell|open", "main", "main", true).grants.size(), 2u);
  // at() throws when the scope id or the entry is missing, so a shrunken table fails the test here
  // instead of reading past the end.
  EXPECT_EQ(*table.command_scopes.at(1).allow.at(0).path, "$APPCACHE/**/*.exe");
  EXPECT_EQ(*table.command_scopes.at(9).allow.at(0).path, "$DOWNLOAD");
}

// Says how far a call gets. With no_handler the access check lets the key through but no plugin
// answers it; passes only means that neither of those two refusals came back, so the operation
// itself may still fail.
enum class Outcome { passes, not_allowed, no_handler };

struct CheckCase {
  const char *key;
  const char *window;
  bool local;
  // A row that gives {} here holds a null value, which the loop replaces with an empty object
  // before the call.
  json args;
  Outcome outcome;
  json answer = nullptr;  // when not null: the exact success value
};

TEST(acl_table, ChecksEveryCallBeforeItRuns) {
  // Has to exist before the first call, so that code reading HOME or the XDG variables finds new,
  // empty folders instead of those of the person running the tests.
  TempHome home;
  // The last group varies one thing at a time on granted keys. The window "main-2" shows that the
  // pattern "main" must match the whole name and not just its start, and the empty window name
  // shows that a missing name matches nothing.
  const CheckCase cases[] = {
      // every set the table grants
      {"plugin:app|name", "main", true, {}, Outcome::passes, "Quorvant"},
      {"plugin:app|version", "main", true, {}, Outcome::passes, "1.1.3"},
      {"plugin:app|identifier", "main", true, {}, Outcome::passes, "com.varnel.app"},
      {"plugin:app|host_version", "main", true, {}, Outcome::passes},
      {"plugin:dialog|open", "main", true, {}, Outcome::no_handler},
      {"plugin:dialog|message", "main", true, {{"message", "x"}}, Outcome::no_handler},
      {"plugin:event|emit", "main", true, {{"event", "ping"}}, Outcome::passes, nullptr},
      {"plugin:fs|exists", "main", true, {{"path", "nothing"}, {"options", {{"baseDir", "AppCache"}}}}, Outcome::passes, false},
      {"plugin:fs|read_file", "main", true, {{"path", "nothing"}, {"options", {{"baseDir", "AppCache"}}}}, Outcome::passes},
      {"plugin:fs|scope-app-index", "main", true, {}, Outcome::passes},
      {"plugin:image|new", "main", true, {}, Outcome::passes},
      {"plugin:menu|popup", "main", true, {}, Outcome::passes},
      {"plugin:opener|open_url", "main", true, {{"url", "https://example.com/a"}}, Outcome::passes, nullptr},
      {"plugin:path|join", "main", true, {{"paths", {"updates", "setup.exe"}}}, Outcome::passes, "updates/setup.exe"},
      {"plugin:resources|close", "main", true, {{"rid", 999999}}, Outcome::passes},
      {"plugin:shell|open", "main", true, {{"path", "https://example.com"}}, Outcome::passes, nullptr},
      {"plugin:tray|new", "main", true, {}, Outcome::passes},
      {"plugin:webview|webview_size", "main", true, {}, Outcome::passes},
      {"plugin:window|title", "main", true, {}, Outcome::passes, "Quorvant"},
      {"plugin:window|inner_size", "main", true, {}, Outcome::passes, {{"width", 1200}, {"height", 800}}},
      {"plugin:window|scale_factor", "main", true, {}, Outcome::passes, 1.0},
      {"plugin:window|is_maximized", "main", true, {}, Outcome::passes},
      {"plugin:window|internal_toggle_maximize", "main", true, {}, Outcome::passes},
      // known to the catalogue, but not granted
      {"plugin:window|set_title", "main", true, {{"value", "x"}}, Outcome::not_allowed},
      {"plugin:window|close", "main", true, {}, Outcome::not_allowed},
      {"plugin:window|set_size", "main", true, {}, Outcome::not_allowed},
      {"plugin:webview|print", "main", true, {}, Outcome::not_allowed},
      {"plugin:app|app_hide", "main", true, {}, Outcome::not_allowed},
      {"plugin:shell|execute", "main", true, {{"program", "sh"}}, Outcome::not_allowed},
      {"plugin:shell|spawn", "main", true, {}, Outcome::not_allowed},
      {"plugin:fs|size", "main", true, {{"path", "x"}}, Outcome::not_allowed},
      {"plugin:log|log", "main", true, {{"message", "x"}}, Outcome::not_allowed},
      {"plugin:nothing|at_all", "main", true, {}, Outcome::not_allowed},
      {"plugin:fs", "main", true, {}, Outcome::not_allowed},
      // granted keys from the wrong window or origin
      {"plugin:fs|read_file", "other", true, {{"path", "x"}}, Outcome::not_allowed},
      {"plugin:fs|read_file", "main-2", true, {{"path", "x"}}, Outcome::not_allowed},
      {"plugin:fs|read_file", "main", false, {{"path", "x"}}, Outcome::not_allowed},
      {"plugin:dialog|open", "main", false, {}, Outcome::not_allowed},
      {"plugin:app|name", "", true, {}, Outcome::not_allowed},
  };
  for (const auto &c : cases) {
    // A new port for each row keeps recorded launches and events from carrying over.
    RecordingPort port;
    auto answer = call(port, c.key, c.args.is_null() ? json::object() : c.args,
                       {c.local ? "quorvant://localhost" : "https://elsewhere.example", c.window, c.local});
    SCOPED_TRACE(std::string(c.key) + " from " + c.window + (c.local ? " (local)" : " (remote)"));
    // Refused calls count as handled too: the router must answer each key with the plugin prefix
    // itself and not pass it on as an application command. A failure here ends the whole test, not
    // just the row.
    ASSERT_TRUE(answer.handled);
    const std::string not_allowed = std::string("Command ") + c.key + " not allowed by ACL";
    // The row "plugin:fs" has no bar. find then gives npos, npos less 7 is still a huge length,
    // and substr stops at the end of the string, so the set is "fs" as usual.
    const std::string set = std::string(c.key).substr(7, std::string(c.key).find('|') - 7);
    switch (c.outcome) {
      case Outcome::not_allowed:
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), not_allowed);
        break;
      case Outcome::no_handler:
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), "plugin " + set + " not found");
        break;
      case Outcome::passes:
        // Only the two refusal texts are ruled out here. plugin:menu|popup, for example, passes
        // although its answer is an error about native menus.
        EXPECT_NE(answer.text(), not_allowed);
        EXPECT_NE(answer.text(), "plugin " + set + " not found");
        // A null answer normally means that the value is not checked. Keys containing "emit" or
        // "open" are the exception: they must succeed, and null is then the exact value expected.
        // The search covers the whole key, so "plugin:opener|open_url" matches, and so would any
        // new row whose set name contains one of the words.
        if (!c.answer.is_null() || std::string(c.key).find("emit") != std::string::npos ||
            std::string(c.key).find("open") != std::string::npos) {
          EXPECT_TRUE(answer.ok) << answer.text();
          EXPECT_EQ(answer.value, c.answer);
        }
        break;
    }
  }
}

// These keys get past the access check and fail later, each with a text that names its own cause,
// so a page can tell a refusal from an operation that cannot be done.
TEST(acl_table, UngrantedOperationsOfKnownSetsFailWithAClearTextAfterTheCheck) {
  RecordingPort port;
  EXPECT_EQ(call(port, "plugin:menu|popup").text(),
            "plugin:menu|popup is not available: this shell has no native menus");
  // RecordingPort returns an object with an "error" member for this query, and the caller sees the
  // bare text of that member, not the object.
  EXPECT_EQ(call(port, "plugin:window|is_focused").text(), "not answered: is_focused");
  EXPECT_EQ(call(port, "plugin:resources|close", json{{"rid", 424242}}).text(),
            "resource id 424242 is invalid");
}

TEST(acl_table, LeavesTheApplicationsOwnCommandsAlone) {
  RecordingPort port;
  // Names without the plugin prefix are left for others to answer, so call() returns at once
  // without waiting. The second call shows that window and origin make no difference to this.
  EXPECT_FALSE(call(port, "get_device_info").handled);
  EXPECT_FALSE(call(port, "is_debug", json::object(), {"https://elsewhere.example", "other", false}).handled);
  // Allowed with no grants is the result for a name the table does not govern. Code that needs a
  // grant must therefore look at the grants and not only at the flag.
  auto check = quorvant::check_operation(quorvant::access_control_table(), "get_device_info", "x", "x", false);
  EXPECT_TRUE(check.allowed);
  EXPECT_TRUE(check.grants.empty());
}

TEST(acl_table, EventsReachTheHostPort) {
  RecordingPort port;
  EXPECT_TRUE(call(port, "plugin:event|emit", json{{"event", "saved"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_TRUE(call(port, "plugin:event|emit_to", json{{"target", "main"}, {"event", "again"}}).ok);
  // Emitting to a target that does not exist succeeds but delivers nothing, and the malformed name
  // below is refused. Of the four calls only "saved" and "again" reach the port, hence the two
  // events.
  EXPECT_TRUE(call(port, "plugin:event|emit_to", json{{"target", "elsewhere"}, {"event", "lost"}}).ok);
  EXPECT_EQ(call(port, "plugin:event|emit", json{{"event", "bad name!"}}).ok, false);
  // Must be a fatal check, because the lines below index into the vector.
  ASSERT_EQ(port.events.size(), 2u);
  EXPECT_EQ(port.events[0].first, "saved");
  EXPECT_EQ(port.events[0].second, (json{{"n", 1}}));
  EXPECT_EQ(port.events[1].first, "again");
  auto first = call(port, "plugin:event|listen", json{{"event", "saved"}}).value;
  auto second = call(port, "plugin:event|listen", json{{"event", "saved"}}).value;
  // Two listeners on the same event get different ids, so each can be told apart from the other.
  EXPECT_NE(first, second);
}

}  // namespace
