// The host's built-in operation sets, called by the page as "plugin:<set>|<operation>"
// through the same bridge as the application's commands. Every call is checked
// against the access-control table before it runs.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/command_call.hpp"

namespace quorvant::host {

// Who is calling: the page's origin and the window's label.
struct CallOrigin {
  std::string origin;        // e.g. "quorvant://localhost"
  std::string window_label;  // "main"
  bool local = false;        // the page belongs to the application's local origin
};

// What the operations need from the GTK side. Methods have defaults so that the
// GTK host and the operation sets can grow independently; the defaults refuse.
class HostPort {
 public:
  virtual ~HostPort() = default;
  // Facts about the window / web view for the window and webview sets (main thread).
  virtual nlohmann::json window_query(const std::string &operation, const nlohmann::json &args) {
    (void)args;
    return {{"error", "window operation " + operation + " is not available"}};
  }
  // Opens a URI or file with the system's default program.
  virtual bool launch_default(const std::string &uri, std::string &error) {
    error = "no launcher for " + uri;
    return false;
  }
  // Shows a file in the system's file manager.
  virtual bool reveal_item(const std::string &path, std::string &error) {
    error = "no file manager for " + path;
    return false;
  }
  // Sends an event to the page (file watches).
  virtual void emit_event(const std::string &event, const nlohmann::json &payload) {
    (void)event;
    (void)payload;
  }
};

// Returns false when the name is not a "plugin:" key (the caller then tries the
// application's commands). Otherwise answers the call (now or later, from any
// thread) and returns true.
bool handle_plugin_call(const CallOrigin &origin, CommandCall &call, HostPort &port);

// The page script that routes external links to the opener and "open" sets.
const char *link_interception_script();

}  // namespace quorvant::host
