// Page <-> shell messages. The page gets window.__quorvant with
//   invoke(name, args) -> Promise   (args: a JSON value, or Uint8Array/ArrayBuffer bytes)
//   listen(event, callback) -> unlisten function
// When the web view has loaded the page extension into the page's process, calls
// and their answers travel over the page channel (a socket between that process
// and the shell; see page_channel.hpp). Otherwise, and until it is open, small
// calls travel over WebKit's script message handler with reply, and so do the long
// text members of a plain object (up to 20 Mi UTF-16 units, as strings beside its
// JSON, or, when there are several pieces, in messages of their own ahead of the
// call); byte bodies and other large arguments are posted to
// quorvant://localhost/__ipc/<name>, above 2 MiB in parts of their own. Answers
// may come from any thread and are delivered on the main thread (on the page
// channel, from the thread that gives them), or dropped once the view is gone.
// Only pages of the local origin may call.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/gtk/application.hpp"
#include "host/channel_end.hpp"
#include "host/gtk/gobject_ptr.hpp"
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

  // A new page is in the view: uploads the last one left unfinished are dropped.
  void page_changed();

  // Sends an event to the page's listeners; callable from any thread.
  void emit(const std::string &event, const nlohmann::json &payload);

  // The page script (page_bridge.js), with the token that marks calls of the top frame's bridge.
  static std::string page_script(const std::string &token);
  // The script that hands the page its public settings (page_settings.js).
  static std::string settings_script(const nlohmann::json &public_settings);

 private:
  struct Lease;
  static gboolean on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
                             gpointer self);
  void deliver(JSCValue *value, WebKitScriptMessageReply *reply);
  void dispatch(const std::string &name, Payload payload, const std::shared_ptr<void> &pending);
  struct TextCall;
  void take_piece(const std::string &id, const std::string &name, GObjectPtr<JSCValue> piece,
                  const std::shared_ptr<void> &pending);
  void take_texts(std::shared_ptr<TextCall> call);
  // The page channel: the page's process asks for it with the token; the shell
  // answers with one end of a socket, the view's only one.
  static gboolean on_user_message(WebKitWebView *view, WebKitUserMessage *message, gpointer self);
  static void on_uri_changed(WebKitWebView *view, GParamSpec *, gpointer self);
  void open_channel(WebKitWebView *view, WebKitUserMessage *message);
  void take_channel_call(const std::shared_ptr<ChannelEnd> &end, std::uint32_t id, std::string name,
                         std::optional<Payload> args, std::string failure, const std::weak_ptr<void> &lease);
  void dispatch_on_main(std::weak_ptr<void> alive, const std::string &name, const std::shared_ptr<void> &pending,
                        std::optional<Payload> payload, std::string failure);

 public:
  // A call posted to quorvant://localhost/__ipc/<name> (byte bodies, large arguments).
  void deliver_posted(WebKitURISchemeRequest *request);

 private:

  // A body the page sends in parts (each a request of its own), so that no single
  // request holds the web view's processes for long. Touched on the main thread,
  // except `data`, which the one worker reading a part (`busy`) appends to.
  struct Upload {
    Upload(std::string name, bool bytes, std::size_t total) : name(std::move(name)), bytes(bytes), total(total) {}
    std::string name;
    bool bytes;
    std::size_t total;
    Bytes data;
    bool busy = false;
  };
  // The upload a part belongs to, begun at offset 0; throws when the part does not
  // follow what came before (the upload is then dropped).
  std::shared_ptr<Upload> take_part(const std::string &id, const std::string &name, bool bytes, std::size_t total,
                                    std::string_view offset);

  ApplicationBuilder::CommandHandler handler_;
  HostPort &port_;
  std::string token_;
  std::shared_ptr<Lease> lease_;
  std::map<std::string, std::shared_ptr<Upload>> uploads_;
  std::shared_ptr<ChannelEnd> channel_;
  // Whether the view shows a page of the local origin, for the channel's thread.
  std::shared_ptr<std::atomic<bool>> view_local_ = std::make_shared<std::atomic<bool>>(false);
  // Calls whose text pieces are coming ahead of them, by the page's id.
  std::map<std::string, std::shared_ptr<TextCall>> texts_ahead_;
};

}  // namespace quorvant::host
