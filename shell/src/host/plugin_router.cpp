/*
 * Answers the page's calls whose names have the form "plugin:set|operation". A call is first
 * checked against the access control table, then split into set and operation, given its
 * arguments, and passed to the handler of its set. A handler either replies at once, throws, or
 * moves the call to a worker that replies later; an exception becomes a failed reply on whichever
 * thread it is caught. Work on the window and on events goes through the HostPort, whose defaults
 * here suit a host without them. The script at the end makes link clicks in a page into such
 * calls.
 */
#include "host/plugin_router.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "access_control_table.hpp"
#include "host/app_identity.hpp"
#include "host/fs_ops.hpp"
#include "host/fs_watch.hpp"
#include "host/launcher.hpp"
#include "host/path_ops.hpp"
#include "host/scopes.hpp"
#include "host/worker.hpp"

namespace quorvant::host {

using nlohmann::json;

// The default for a host without a window. An object whose sole member is "error" is how a failure
// is reported, and window_set turns it into a failed reply.
json HostPort::window_query(const std::string &operation, const json &) {
  return {{"error", "window operation " + operation + " is not available"}};
}
bool HostPort::launch_default(const std::string &uri, std::string &error) {
  return process_launcher().open_uri(uri, error);
}
// opener_set calls this on a worker thread, so an override must not assume the main thread.
bool HostPort::reveal_item(const std::string &path, std::string &error) {
  return process_launcher().reveal(path, error);
}
// By default an event is dropped, yet the call that sent it still succeeds.
void HostPort::emit_event(const std::string &, const json &) {}

namespace {

// Paths one watch or reveal call may name.
constexpr std::size_t kMaxPathsPerCall = 64;

// One call on its way to a handler. It owns its arguments and reply, so it can be moved whole to a
// worker. The port is only borrowed and has to outlive any worker still using it.
struct Call {
  std::string name;       // whole key
  std::string set;        // "fs"
  std::string operation;  // "read_file"
  json args;              // the JSON object (empty object for none)
  std::shared_ptr<const Bytes> framed;  // a byte body (write_file / write sent as bytes)
  std::size_t data_offset = 0;          // where its data starts, after the header
  Reply reply;
  std::set<std::uint64_t> scope_ids;
  HostPort *port;
};

// Texts that reach the page must be valid UTF-8 (a file name or a link target on
// disk need not be), or the bridge could not encode them.
Reply utf8_reply(Reply reply) {
  // The wrapper may be called from a worker, as the reply inside it may. Only a value that is
  // itself a text is looked at here, not texts within an array or object.
  return [reply = std::move(reply)](bool ok, json value) {
    if (value.is_string()) {
      const auto &text = value.get_ref<const std::string &>();
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        // Makes a new string in which invalid bytes are replaced by U+FFFD, so the page sees a
        // readable name that may no longer match the one on disk.
        gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        value = std::string(valid);
        g_free(valid);
      }
    }
    reply(ok, std::move(value));
  };
}

// Throws instead of replying, so a handler can use the result directly; the catch around the
// handler or the worker's body sends the failure.
std::string text_arg(const json &args, const char *key, const std::string &operation) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string())
    throw std::runtime_error(operation + ": missing text argument " + key);
  return found->get<std::string>();
}

// A value of the wrong type counts as absent, so an empty result does not tell the two apart.
std::string optional_text(const json &args, const char *key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string file_uri(const std::string &path) {
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) throw std::runtime_error("cannot make a URI of " + path);
  std::string result(uri);
  g_free(uri);
  return result;
}

// Hands over a URI as it stands, so callers must have checked it first. The reply goes out only
// after the launch was accepted; a refusal leaves by exception and is answered by the caller's
// catch.
void launch(Call &call, const std::string &uri) {
  std::string error;
  if (!call.port->launch_default(uri, error)) throw std::runtime_error(error);
  call.reply(true, nullptr);
}

// Watching and unwatching are answered on the calling thread, while the file operations go to a
// worker because the disk may be slow. Both ways resolve the scope folders before a path is used.
void fs_set(Call &call) {
  const std::string &op = call.operation;
  if (op == "unwatch") {
    auto found = call.args.find("rid");
    // A missing, non-integer or non-positive id becomes 0 and takes the same way as an unknown
    // one, so there is a single failure text.
    std::uint32_t rid = found != call.args.end() && found->is_number_integer() && found->get<std::int64_t>() > 0
                            ? found->get<std::uint32_t>()
                            : 0;
    if (!close_resource(rid)) throw std::runtime_error("unwatch: resource id " + std::to_string(rid) + " is invalid");
    return call.reply(true, nullptr);
  }
  const auto &table = access_control_table();
  // The scope comes from the entries that allowed this call. The folders start empty and must be
  // filled in before the context is used: here for a watch, on the worker for the rest.
  FsContext context{fs_scope(table, call.scope_ids), {}};
  if (op == "watch") {
    context.folders = resolve_scope_folders();
    auto paths = call.args.find("paths");
    if (paths == call.args.end() || !paths->is_array() || paths->empty())
      throw std::runtime_error("watch: missing argument paths (an array of texts)");
    if (paths->size() > kMaxPathsPerCall)
      throw std::runtime_error("watch: at most " + std::to_string(kMaxPathsPerCall) + " paths at a time");
    const json options = call.args.value("options", json::object());
    const std::string base = options.is_object() ? optional_text(options, "baseDir") : "";
    // The checked forms are collected first, so one refused path fails the call before any watch
    // has started.
    std::vector<std::string> checked;
    for (const auto &path : *paths) {
      if (!path.is_string()) throw std::runtime_error("watch: paths holds a value that is not text");
      checked.push_back(checked_fs_path(path.get<std::string>(), base, context.scope, context.folders));
    }
    // A "recursive" that is present but not a boolean makes value() throw, which fails the call.
    bool recursive = options.is_object() && options.value("recursive", false);
    return call.reply(true, start_watch(checked, recursive, *call.port));
  }
  // Tested before the worker starts, so an unknown name costs no thread. From the next line on
  // call is moved away, and op, which refers into it, must not be used again.
  if (!is_fs_operation(op)) throw std::runtime_error("fs operation " + op + " does not exist");
  run_in_background([call = std::move(call), context = std::move(context)]() mutable {
    try {
      context.folders = resolve_scope_folders();
      // The cache folder always exists where the page's files go (the web view's
      // own data shares it on the original platform), so writing straight into it
      // works on a fresh install.
      if (!context.folders.app_cache.empty()) g_mkdir_with_parents(context.folders.app_cache.c_str(), 0700);
      // The span points into the shared bytes and skips their header. The worker's own call keeps
      // those bytes alive until the operation is done. With a JSON call there is no body, and the
      // operation gets a null pointer.
      std::optional<ByteSpan> body;
      if (call.framed) body = ByteSpan(*call.framed).subspan(call.data_offset);
      json answer = run_fs_operation(call.operation, call.args, body ? &*body : nullptr, context);
      call.reply(true, std::move(answer));
    } catch (const std::exception &failure) {
      // The catch in handle_plugin_call does not cover this thread, so a failure has to be
      // answered here or the page would wait for ever.
      call.reply(false, failure.what());
    }
  });
}

// Replies on the calling thread, as the work is on text. The folders are resolved for each call,
// though only resolve_directory uses them.
void path_set(Call &call) {
  if (!is_path_operation(call.operation))
    throw std::runtime_error("path operation " + call.operation + " does not exist");
  call.reply(true, run_path_operation(call.operation, call.args, resolve_scope_folders()));
}

// Runs `body` on a worker and answers the call from there.
void in_background(Call &call, std::function<void(Call &)> body) {
  // The call is moved, not copied, so the caller must not use it after this. The body gets it by
  // reference and has to reply itself on success; only an exception is answered here.
  run_in_background([call = std::move(call), body = std::move(body)]() mutable {
    try {
      body(call);
    } catch (const std::exception &failure) {
      call.reply(false, failure.what());
    }
  });
}

// An array under "paths" wins over "path"; if "paths" is missing or not an array, the single
// "path" is required. An empty array is an error too, so the result holds at least one path.
std::vector<std::string> reveal_paths(const json &args) {
  std::vector<std::string> paths;
  if (auto list = args.find("paths"); list != args.end() && list->is_array()) {
    if (list->size() > kMaxPathsPerCall)
      throw std::runtime_error("reveal_item_in_dir: at most " + std::to_string(kMaxPathsPerCall) + " paths at a time");
    for (const auto &p : *list) {
      if (!p.is_string()) throw std::runtime_error("reveal_item_in_dir: paths holds a value that is not text");
      paths.push_back(p.get<std::string>());
    }
  } else {
    paths.push_back(text_arg(args, "path", "reveal_item_in_dir"));
  }
  if (paths.empty()) throw std::runtime_error("reveal_item_in_dir: no path given");
  return paths;
}

// Opening a path or a URL is checked and launched on the calling thread; showing items goes to a
// worker. The "with" argument is passed to the checks only, and the launch itself does not receive
// it.
void opener_set(Call &call) {
  const auto &table = access_control_table();
  const std::string &op = call.operation;
  const std::string program = optional_text(call.args, "with");
  if (op == "open_path") {
    const std::string path = text_arg(call.args, "path", "open_path");
    // The checked form of the path is what becomes the URI, not the text the page sent.
    return launch(call, file_uri(checked_open_path(path, program, table, call.scope_ids, resolve_scope_folders())));
  }
  if (op == "open_url") return launch(call, checked_open_url(text_arg(call.args, "url", "open_url"), program, table));
  if (op != "reveal_item_in_dir") throw std::runtime_error("opener operation " + op + " does not exist");
  reveal_paths(call.args);  // malformed arguments fail at once
  // Only folders inside the scopes are shown, and every path is checked before any
  // is. A worker does it: the file manager's D-Bus call may wait.
  in_background(call, [](Call &call) {
    const ScopeFolders folders = resolve_scope_folders();
    std::vector<std::string> items;
    for (const auto &path : reveal_paths(call.args))
      items.push_back(checked_reveal_item(path, access_control_table(), folders));
    // The first failure ends the loop and fails the call, although the items before it have
    // already been shown.
    for (const auto &item : items) {
      std::string error;
      if (!call.port->reveal_item(item, error)) throw std::runtime_error(error);
    }
    call.reply(true, nullptr);
  });
}

// The target comes in as "path" even when it is a URL, as the link script sends it. What is
// launched is the text the check returns.
void shell_set(Call &call) {
  if (call.operation != "open")
    throw std::runtime_error("shell operation " + call.operation + " does not exist");
  launch(call, checked_shell_open(text_arg(call.args, "path", "open"), optional_text(call.args, "with")));
}

void app_set(Call &call) {
  const std::string &op = call.operation;
  if (op == "name") return call.reply(true, kAppName);
  if (op == "version") return call.reply(true, kAppVersion);
  if (op == "identifier") return call.reply(true, kAppIdentifier);
  // Asks the library loaded at run time, not the headers built against; 2, 44 and 1 would give
  // "2.44.1".
  if (op == "host_version")
    return call.reply(true, std::to_string(webkit_get_major_version()) + "." +
                                std::to_string(webkit_get_minor_version()) + "." +
                                std::to_string(webkit_get_micro_version()));
  throw std::runtime_error("app operation " + op + " does not exist");
}

void resources_set(Call &call) {
  if (call.operation != "close")
    throw std::runtime_error("resources operation " + call.operation + " does not exist");
  auto rid = call.args.find("rid");
  // Unlike unwatch, this lets 0 through to close_resource, and a missing or negative id has a
  // failure text of its own.
  if (rid == call.args.end() || !rid->is_number_integer() || rid->get<std::int64_t>() < 0)
    throw std::runtime_error("close: missing resource id rid");
  if (!close_resource(rid->get<std::uint32_t>()))
    throw std::runtime_error("resource id " + std::to_string(rid->get<std::uint32_t>()) + " is invalid");
  call.reply(true, nullptr);
}

// Accepts "quorvant-download" but not a name with a space or a dot. The ASCII test does not depend
// on the locale.
bool valid_event_name(const std::string &name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// No listeners are kept on this side: listen hands out a number, unlisten just succeeds, and
// sending goes straight to the port. The name is checked before the operation is looked at, so
// unlisten needs a valid one as well.
void event_set(Call &call) {
  const std::string &op = call.operation;
  // Shared by the whole process and starting at 1, so 0 is not given out as an id.
  static std::atomic<std::uint64_t> next_listener{1};
  std::string event = optional_text(call.args, "event");
  if (!valid_event_name(event))
    throw std::runtime_error("invalid event name: \"" + event +
                             "\" (letters, digits, \"-\", \"/\", \":\" and \"_\" only)");
  if (op == "listen") return call.reply(true, next_listener++);
  if (op == "unlisten") return call.reply(true, nullptr);
  // A call without a payload sends null.
  json payload = call.args.value("payload", json());
  if (op == "emit") {
    call.port->emit_event(event, payload);
    return call.reply(true, nullptr);
  }
  if (op == "emit_to") {
    // The target may be a text or an object with a "label". Without a usable one the event goes to
    // the page as with emit; a label that does not match "main" succeeds without sending anything.
    std::string target;
    if (auto t = call.args.find("target"); t != call.args.end()) {
      if (t->is_string()) target = t->get<std::string>();
      else if (t->is_object()) target = optional_text(*t, "label");
    }
    // The only window and web view are both labelled "main".
    if (target.empty() || label_matches(target, "main")) call.port->emit_event(event, payload);
    return call.reply(true, nullptr);
  }
  throw std::runtime_error("event operation " + op + " does not exist");
}

void window_set(Call &call) {
  json answer = call.port->window_query(call.operation, call.args);
  // The size test matters: an answer that has "error" next to other members is a normal result and
  // is passed on whole.
  if (answer.is_object() && answer.size() == 1 && answer.contains("error")) {
    const json &error = answer["error"];
    // An error that is not a text is shown as its JSON.
    throw std::runtime_error(error.is_string() ? error.get<std::string>() : error.dump());
  }
  call.reply(true, std::move(answer));
}

// Makes a handler that refuses every operation of its set with a reason, which tells the page more
// than "not found" would. It keeps only the pointer, so what must be a string literal or live as
// long.
std::function<void(Call &)> unavailable(const char *what) {
  return [what](Call &call) {
    throw std::runtime_error(call.name + " is not available: this shell has no " + what);
  };
}

// Built at the first call and kept for the life of the process. "window" and "webview" share a
// handler, which gets only the operation's name, so the port cannot tell the two sets apart.
const std::map<std::string, std::function<void(Call &)>> &set_handlers() {
  static const std::map<std::string, std::function<void(Call &)>> handlers = {
      {"fs", fs_set},
      {"path", path_set},
      {"opener", opener_set},
      {"shell", shell_set},
      {"app", app_set},
      {"resources", resources_set},
      {"event", event_set},
      {"window", window_set},
      {"webview", window_set},
      {"image", unavailable("native image operations")},
      {"menu", unavailable("native menus")},
      {"tray", unavailable("tray icon")},
  };
  return handlers;
}

}  // namespace

// False means the name lacks the prefix and the command is untouched, so the caller may try
// elsewhere. True means the call is dealt with: answered already, or handed to a worker that will
// answer.
bool handle_plugin_call(const CallOrigin &origin, CommandCall &command, HostPort &port) {
  static const std::string prefix = "plugin:";
  if (command.name.rfind(prefix, 0) != 0) return false;
  // A copy is kept here beside the one in the call, because a handler may move the call away and
  // the catch below still needs a way to reply.
  Reply reply = utf8_reply(command.reply);
  try {
    // Runs before the payload is read, so a refused call costs no parsing. The window's label is
    // given twice, for the window and for its web view, which share it.
    auto check = check_operation(access_control_table(), command.name, origin.window_label,
                                 origin.window_label, origin.local);
    if (!check.allowed) {
      reply(false, check.refusal);
      return true;
    }
    const std::string rest = command.name.substr(prefix.size());
    // For "plugin:fs|read_file" the rest is "fs|read_file" and the bar is at 2, giving "fs" and
    // "read_file". Without a bar the whole rest is the set and the operation is empty, which the
    // handler then refuses.
    const auto bar = rest.find('|');
    Call call;
    call.name = command.name;
    call.set = rest.substr(0, bar);
    call.operation = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
    call.reply = reply;
    call.scope_ids = check.scope_ids;
    call.port = &port;

    auto handler = set_handlers().find(call.set);
    if (handler == set_handlers().end()) {
      reply(false, "plugin " + call.set + " not found");
      return true;
    }
    if (auto *bytes = std::get_if<Bytes>(&command.payload)) {
      // Handlers other than the file writes read their arguments from JSON alone, so bytes sent to
      // them are refused, not ignored.
      if (call.set != "fs" || (call.operation != "write_file" && call.operation != "write"))
        throw std::runtime_error(call.name + " takes a JSON object, not a byte body");
      // The bytes are moved into shared storage once and travel with the call without another
      // copy. The split reads the arguments from the front and sets data_offset to where the
      // file's data begins.
      auto framed = std::make_shared<const Bytes>(std::move(*bytes));
      call.args = split_framed_body(*framed, call.data_offset);
      call.framed = std::move(framed);
    } else {
      // Moved, not copied: a text argument may be megabytes, and this is the main thread.
      json &value = std::get<json>(command.payload);
      // Anything but an object becomes an empty one, because handlers use value(), which throws on
      // other types.
      call.args = value.is_object() ? std::move(value) : json::object();
    }
    // The handler may have moved from call by the time it returns, so nothing below may read it.
    handler->second(call);
  } catch (const std::exception &failure) {
    reply(false, failure.what());
  }
  return true;
}

// A flag on the window makes a second run do nothing. Of three quick download clicks, the first
// passes and marks the queue busy, and the others are held back and stored. Each "started" event
// or timeout takes one from the queue and clicks a temporary link, whose mark lets it through the
// same listener. For other links the click is cancelled only if the bridge took the call, so
// without a bridge the web view follows the link itself.
const char *link_interception_script() {
  // One bubble-phase listener on the window: it sees a click after the page's own
  // handlers, and leaves alone any click one of them has handled (defaultPrevented),
  // so a page may keep a link in the view. A "_blank" link to http(s)/mailto/tel goes to shell|open; a
  // Ctrl/Shift click on such a link to another origin goes to opener|open_url;
  // everything else is left to the web view.
  // It also spaces out <a download> clicks: the web view drops a download link
  // clicked while the previous one has not started yet, so later ones wait for the
  // host's "quorvant-download" {state: "started"} event (or two seconds).
  return R"JS((function () {
  if (window.__quorvantLinks) return;
  window.__quorvantLinks = true;
  var schemes = /^(https?:\/\/|mailto:|tel:)/i;
  var downloads = { busy: false, queue: [], timer: 0 };
  function linkOf(event) {
    var path = event.composedPath ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeType === 1 && (node.localName === 'a' || node.localName === 'area') &&
          node.hasAttribute('href')) return node;
    }
    return null;
  }
  function hrefOf(link) {
    var href = link.href;
    if (href && typeof href === 'object' && 'baseVal' in href) href = href.baseVal;  // SVG <a>
    try { return new URL(href, document.baseURI).href; } catch (e) { return null; }
  }
  function send(name, args) {
    var bridge = window.__quorvant;
    if (!bridge || typeof bridge.invoke !== 'function') return false;
    Promise.resolve(bridge.invoke(name, args)).catch(function (error) {
      console.error(name + ' failed:', error);
    });
    return true;
  }
  function holdDownloads() {
    downloads.busy = true;
    clearTimeout(downloads.timer);
    downloads.timer = setTimeout(nextDownload, 2000);
  }
  function nextDownload() {
    clearTimeout(downloads.timer);
    downloads.busy = false;
    var item = downloads.queue.shift();
    if (!item) return;
    holdDownloads();
    var a = document.createElement('a');
    a.href = item.href;
    a.download = item.name;
    a.__quorvantQueued = true;
    a.style.display = 'none';
    (document.body || document.documentElement).appendChild(a);
    a.click();
    a.remove();
  }
  window.addEventListener('quorvant-download', function (event) {
    if (event.detail && event.detail.state === 'started') nextDownload();
  });
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var link = linkOf(event);
    if (!link) return;
    var href = hrefOf(link);
    if (!href) return;
    if (link.hasAttribute('download')) {
      if (link.__quorvantQueued) return;
      if (!downloads.busy) { holdDownloads(); return; }
      event.preventDefault();
      downloads.queue.push({ href: href, name: link.getAttribute('download') });
      return;
    }
    if (!schemes.test(href)) return;
    var target = link.getAttribute('target');
    if (target === '_blank') {
      if (send('plugin:shell|open', { path: href })) event.preventDefault();
      return;
    }
    if ((!event.ctrlKey && !event.shiftKey) || event.altKey || event.metaKey) return;
    var origin;
    try { origin = new URL(href).origin; } catch (e) { return; }
    if (origin === window.location.origin) return;
    if (send('plugin:opener|open_url', { url: href })) event.preventDefault();
  }, false);
})();)JS";
}

}  // namespace quorvant::host
