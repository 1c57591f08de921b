// Page <-> shell messages. The page gets window.__quorvant with
//   invoke(name, args) -> Promise   (args: a JSON value, or Uint8Array/ArrayBuffer bytes)
//   listen(event, callback) -> unlisten function
// Calls travel over WebKit's script message handler with reply; answers may come
// from any thread and are delivered on the main thread, or dropped once the view
// is gone. Only pages of the local origin may call.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/gtk/application.hpp"
#include "host/plugin_router.hpp"

namespace quorvant::host {

class PageBridge {
 public:
  PageBridge(ApplicationBuilder::CommandHandler handler, HostPort &port);
  ~PageBridge();
  PageBridge(const PageBridge &) = delete;
  PageBridge &operator=(const PageBridge &) = delete;

  // Registers the message handler and the page scripts on the view's manager.
  // `public_settings` (an object, or null for none) becomes the page's frozen
  // window.__quorvantSettings before any of its own scripts run.
  void attach(WebKitUserContentManager *manager, const std::string &link_interception,
              const nlohmann::json &public_settings = nullptr);
  // The view the bridge serves; null when it is gone (pending answers are dropped).
  void set_view(WebKitWebView *view);

  // Sends an event to the page's listeners; callable from any thread.
  void emit(const std::string &event, const nlohmann::json &payload);

  // The page script, with the token that marks calls of the top frame's bridge.
  static std::string page_script(const std::string &token);
  // The script that hands the page its public settings.
  static std::string settings_script(const nlohmann::json &public_settings);

 private:
  struct Lease;
  static gboolean on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
                             gpointer self);
  void deliver(JSCValue *value, WebKitScriptMessageReply *reply);
  void dispatch(const std::string &name, Payload payload, const std::shared_ptr<void> &pending);

 public:
  // A call posted to quorvant://localhost/__ipc/<name> (byte bodies, large arguments).
  void deliver_posted(WebKitURISchemeRequest *request);

 private:

  ApplicationBuilder::CommandHandler handler_;
  HostPort &port_;
  std::string token_;
  std::shared_ptr<Lease> lease_;
};

}  // namespace quorvant::host
