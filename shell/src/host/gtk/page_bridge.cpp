#include "host/gtk/page_bridge.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include <spdlog/spdlog.h>

#include <gio/gunixfdlist.h>
#include <sys/socket.h>

#include "host/channel_end.hpp"
#include "host/gtk/gobject_ptr.hpp"
#include "host/gtk/js_strings.hpp"
#include "host/gtk/local_origin.hpp"
#include "host/gtk/page_scripts.hpp"
#include "host/page_channel.hpp"
#include "host/worker.hpp"
#include "lib/json_arguments.hpp"
#include "lib/json_encoding.hpp"

namespace quorvant::host {

using nlohmann::json;

namespace {

constexpr const char *handler_name = "quorvant";

// A posted body up to `posted_whole` goes in one request (the web view holds its
// main threads a few tens of milliseconds at most for it); a larger one goes in
// parts of `posted_part`, so that the page and the window answer between them.
constexpr std::size_t posted_whole = 2u << 20;
constexpr std::size_t posted_part = 256u << 10;
// Text members the page sends beside a message's JSON: up to `message_texts` UTF-16
// units in all (the page's measure; the shell takes their UTF-8, up to three bytes
// a unit), in pieces of `message_piece` units. Only the main thread may turn a
// string into UTF-8 (some 3 ms a MiB on a loaded machine), so it does so for at
// most `text_turn_us` at a time.
constexpr std::size_t message_texts = 20u << 20;
constexpr std::size_t message_piece = 256u << 10;
constexpr gint64 text_turn_us = 4000;
constexpr std::size_t joined_on_main = 2u << 20;  // UTF-8 bytes joined on the main thread rather than a worker
constexpr std::size_t max_message_text_count = 64;
constexpr std::size_t max_message_text_pieces = 1024;

std::string random_token() {
  std::random_device device;
  std::string out;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    unsigned v = device();
    for (int j = 0; j < 8; ++j) out.push_back(hex[(v >> (4 * j)) & 0xf]);
  }
  return out;
}

// A page script (a function expression) called with the shell's values.
std::string called(const char *script, const json &values) {
  return std::string(script) + "(" + values.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
}

constexpr std::string_view ipc_path = "/__ipc/";

std::string refusal(const std::string &name) {
  return "Command " + name + " is only available to the application's own pages";
}

bool from_local_page(WebKitWebView *view) {
  const char *uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && is_local_origin_uri(uri);
}

// Bounds of one call's arguments, checked before they are copied or parsed.
constexpr std::size_t max_message_json = 1u << 20;      // the message channel (the bridge posts above 64 KiB)
constexpr std::size_t max_message_texts = 3 * message_texts;  // text members beside it, in UTF-8
constexpr std::size_t max_posted_json = 64u << 20;      // JSON posted to /__ipc/
constexpr std::size_t max_posted_bytes = 1024u << 20;   // byte bodies (files written from the page)
constexpr std::size_t max_uploads = 4;                   // bodies sent in parts, at once, per page
constexpr std::size_t max_texts_ahead = 4;               // calls with text pieces sent ahead, at once, per page

// Reads a posted body, off the main thread, into one buffer; false when it is
// larger than `limit`.
bool read_body(GInputStream *stream, std::size_t expected, std::size_t limit, Bytes &out) {
  if (expected > 0 && expected <= limit) out.reserve(expected);
  std::uint8_t chunk[1 << 16];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.insert(out.end(), chunk, chunk + n);
  }
}

// The body's length, or a lower bound of it, as the page's bridge declares it
// (WebKit hands over no Content-Length), so the body is read into one buffer
// without regrowing it.
goffset declared_length(SoupMessageHeaders *headers) {
  goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
  const char *declared = headers ? soup_message_headers_get_one(headers, "X-Quorvant-Length") : nullptr;
  if (length <= 0 && declared) {
    std::string_view text(declared);
    std::from_chars(text.data(), text.data() + text.size(), length);
  }
  return length;
}

void finish_json(WebKitURISchemeRequest *request, std::string text) {
  auto *body = new std::string(std::move(text));
  GBytes *bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string *>(p); }, body);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", local_origin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Names, tokens, keys and ids of a message: a command's name runs to some tens of
// characters; a longer one is refused before it costs the main thread a conversion.
constexpr std::size_t max_short_text = 1024;

enum class Member { absent, too_long, present };

// A string member's UTF-8 into `out`, when it is at most `max_units` long.
Member property_text(JSCValue *object, const char *name, std::string &out, std::size_t max_units = max_short_text) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return Member::absent;
  if (!within_units(v.get(), max_units)) return Member::too_long;
  out = string_text(v.get());
  return Member::present;
}

// A call's long text members: their pieces (strings, cut by the page) in order,
// those still to be turned into UTF-8 and those turned, and how many pieces each
// member has; joined once all are turned.
struct TextMembers {
  std::vector<std::string> keys;
  std::vector<std::size_t> counts;
  std::deque<GObjectPtr<JSCValue>> waiting;
  std::vector<std::shared_ptr<GBytes>> utf8;
  std::size_t pieces = 0, size = 0;
  bool done() const { return waiting.empty(); }
  // False when there are too many pieces.
  bool add(GObjectPtr<JSCValue> piece) {
    if (++pieces > max_message_text_pieces) return false;
    waiting.push_back(std::move(piece));
    return true;
  }
  // Converts the next piece; false when the texts grow past `max_message_texts`.
  bool step() {
    std::shared_ptr<GBytes> bytes(jsc_value_to_string_as_bytes(waiting.front().get()), g_bytes_unref);
    waiting.pop_front();
    size += bytes ? g_bytes_get_size(bytes.get()) : 0;
    utf8.push_back(std::move(bytes));
    return size <= max_message_texts;
  }
  // The texts, whole, into the object `args` (on a worker: a copy of each).
  void join_into(json &args) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::string text;
      std::size_t length = 0;
      for (std::size_t j = at; j < at + counts[i]; ++j) length += utf8[j] ? g_bytes_get_size(utf8[j].get()) : 0;
      text.reserve(length);
      for (std::size_t end = at + counts[i]; at < end; ++at) {
        gsize n = 0;
        const auto *data = utf8[at] ? static_cast<const char *>(g_bytes_get_data(utf8[at].get(), &n)) : nullptr;
        if (data) text.append(data, n);
        utf8[at].reset();
      }
      args[keys[i]] = std::move(text);
    }
  }
};

double array_length(JSCValue *array) { return jsc_value_is_array(array) ? length_of(array) : -1.0; }

// The keys of a message's text members (`keys`, an array of strings) and, per key,
// either its pieces (`texts`, as many arrays of strings) or, for pieces sent ahead
// of the call, their count (`counts`, as many whole numbers, `ahead` pieces in all).
// A failure text when they are malformed or too many.
std::optional<std::string> text_members(JSCValue *message, const std::string &name, TextMembers &out,
                                        std::optional<std::size_t> ahead = std::nullopt) {
  GObjectPtr<JSCValue> keys(jsc_value_object_get_property(message, "keys"));
  GObjectPtr<JSCValue> texts(jsc_value_object_get_property(message, ahead ? "counts" : "texts"));
  if (!ahead && jsc_value_is_undefined(keys.get()) && jsc_value_is_undefined(texts.get())) return std::nullopt;
  const std::string malformed = malformed_texts(name);
  const double count = array_length(keys.get());
  if (count < 0 || count > double(max_message_text_count) || count != array_length(texts.get())) return malformed;
  std::size_t pieces = 0;
  for (unsigned i = 0; i < unsigned(count); ++i) {
    GObjectPtr<JSCValue> key(jsc_value_object_get_property_at_index(keys.get(), i));
    GObjectPtr<JSCValue> text(jsc_value_object_get_property_at_index(texts.get(), i));
    if (!jsc_value_is_string(key.get()) || !within_units(key.get(), max_short_text)) return malformed;
    out.keys.push_back(string_text(key.get()));
    double n = -1;
    if (ahead && jsc_value_is_number(text.get())) n = jsc_value_to_double(text.get());
    if (!ahead) n = array_length(text.get());
    if (!(n >= 0 && n <= double(max_message_text_pieces) && n == std::floor(n))) return malformed;
    pieces += std::size_t(n);
    out.counts.push_back(std::size_t(n));
    for (unsigned j = 0; !ahead && j < unsigned(n); ++j) {
      GObjectPtr<JSCValue> piece(jsc_value_object_get_property_at_index(text.get(), j));
      if (!jsc_value_is_string(piece.get()) || !within_units(piece.get(), message_piece) || !out.add(std::move(piece)))
        return malformed;
    }
  }
  if (ahead && pieces != *ahead) return malformed;
  return std::nullopt;
}

}  // namespace

struct PageBridge::Lease {
  WebKitWebView *view = nullptr;
};

namespace {

// One page call's answer: exactly once, delivered on the main thread while the
// view lives (to the message reply or to the posted request). An answer that never
// comes settles the promise with a failure.
class PendingReply {
 public:
  // The answer is made in the message's own context: a second JavaScript machine on
  // the main thread corrupts the web view's one under load.
  PendingReply(WebKitScriptMessageReply *reply, JSCContext *context, std::weak_ptr<void> lease, std::string name)
      : reply_(webkit_script_message_reply_ref(reply)), context_(static_cast<JSCContext *>(g_object_ref(context))),
        lease_(std::move(lease)), name_(std::move(name)) {}
  PendingReply(WebKitURISchemeRequest *request, std::weak_ptr<void> lease, std::string name)
      : request_(static_cast<WebKitURISchemeRequest *>(g_object_ref(request))), lease_(std::move(lease)),
        name_(std::move(name)) {}
  // A call of the page channel: answered on it, from the answering thread.
  PendingReply(std::shared_ptr<ChannelEnd> channel, std::uint32_t id, std::weak_ptr<void> lease, std::string name)
      : channel_(std::move(channel)), id_(id), lease_(std::move(lease)), name_(std::move(name)) {}
  ~PendingReply() {
    if (!answered_.exchange(true)) send(false, "Command " + name_ + " ended without an answer");
  }
  void answer(bool ok, const json &value) {
    if (answered_.exchange(true)) return;
    send(ok, value);
  }
  // The value already serialised (keeps a record's key order).
  void answer_text(bool ok, const std::string &value_text) {
    if (answered_.exchange(true)) return;
    send_text(std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":") + value_text + "}");
  }

 private:
  void send(bool ok, const json &value) {
    send_text(json{{"ok", ok}, {"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void send_text(std::string text) {
    if (channel_) {
      if (!lease_.expired()) channel_->answer(id_, std::move(text));
      return;
    }
    on_main_thread([reply = reply_, context = context_, request = request_, lease = lease_,
                    text = std::move(text)]() mutable {
      bool alive = !lease.expired();
      if (reply) {
        if (alive) {
          JSCValue *v = jsc_value_new_string(context, text.c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      }
      if (request) {
        if (alive) finish_json(request, std::move(text));
        g_object_unref(request);
      }
    });
  }
  WebKitScriptMessageReply *reply_ = nullptr;
  JSCContext *context_ = nullptr;
  WebKitURISchemeRequest *request_ = nullptr;
  std::shared_ptr<ChannelEnd> channel_;
  std::uint32_t id_ = 0;
  std::weak_ptr<void> lease_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

}  // namespace

PageBridge::PageBridge(ApplicationBuilder::CommandHandler handler, HostPort &port)
    : handler_(std::move(handler)), port_(port), token_(random_token()), lease_(std::make_shared<Lease>()) {}

PageBridge::~PageBridge() = default;

std::string PageBridge::page_script(const std::string &token) {
  return called(quorvant_page_bridge_js, {{"origin", local_origin},
                                          {"handler", handler_name},
                                          {"token", token},
                                          {"whole", posted_whole},
                                          {"part", posted_part},
                                          {"texts", message_texts},
                                          {"piece", message_piece},
                                          {"nativeJson", channel::max_json},
                                          {"nativePiece", channel::piece_units},
                                          {"nativeBytes", channel::max_bytes}});
}

std::string PageBridge::settings_script(const nlohmann::json &public_settings) {
  return called(quorvant_page_settings_js, {{"origin", local_origin}, {"settings", public_settings}});
}

void PageBridge::attach(WebKitUserContentManager *manager, const std::string &link_interception,
                        const nlohmann::json &public_settings) {
  set_posted_call_handler([this](WebKitURISchemeRequest *request) { deliver_posted(request); });
  g_signal_connect(manager, "script-message-with-reply-received::quorvant", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
  const char *allow[] = {"quorvant://localhost/*", nullptr};
  std::string source = page_script(token_);
  WebKitUserScript *bridge = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_script_unref(bridge);
  if (public_settings.is_object()) {
    std::string text = settings_script(public_settings);
    WebKitUserScript *values = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, values);
    webkit_user_script_unref(values);
  }
  if (!link_interception.empty()) {
    WebKitUserScript *links = webkit_user_script_new(link_interception.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, links);
    webkit_user_script_unref(links);
  }
}

void PageBridge::set_view(WebKitWebView *view) {
  if (view) {
    lease_ = std::make_shared<Lease>();
    lease_->view = view;
    view_local_->store(from_local_page(view));
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
  } else {
    lease_.reset();  // answers still in flight find no view and are dropped
    view_local_->store(false);
    if (channel_) channel_->close();
    channel_.reset();
    uploads_.clear();
    texts_ahead_.clear();
  }
}

gboolean PageBridge::on_user_message(WebKitWebView *view, WebKitUserMessage *message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), channel::open_message) != 0) return FALSE;
  static_cast<PageBridge *>(self)->open_channel(view, message);
  return TRUE;
}

void PageBridge::on_uri_changed(WebKitWebView *view, GParamSpec *, gpointer self) {
  auto *bridge = static_cast<PageBridge *>(self);
  const bool local = from_local_page(view);
  bridge->view_local_->store(local);
  if (!local && bridge->channel_) {
    bridge->channel_->close();
    bridge->channel_.reset();
  }
}

void PageBridge::open_channel(WebKitWebView *view, WebKitUserMessage *message) {
  GVariant *parameters = webkit_user_message_get_parameters(message);
  const char *token = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
                          ? g_variant_get_string(parameters, nullptr)
                          : nullptr;
  const bool allowed = token && token == token_ && lease_ && lease_->view == view && from_local_page(view);
  int ends[2] = {-1, -1};
  if (!allowed || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    if (!allowed) spdlog::warn("refused the page channel to a page without the bridge's token");
    webkit_user_message_send_reply(message, webkit_user_message_new(channel::open_message, nullptr));
    return;
  }
  // Room for a few MiB in flight, so a long text crosses in a few wake-ups.
  for (int end : ends) {
    const int size = 4 << 20;
    ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  if (channel_) channel_->close();  // the document that had it is gone
  channel_ = ChannelEnd::start(
      ends[0], [this, lease = std::weak_ptr<void>(lease_)](const std::shared_ptr<ChannelEnd> &end, std::uint32_t id,
                                                          std::string name, std::optional<Payload> args,
                                                          std::string failure) {
        take_channel_call(end, id, std::move(name), std::move(args), std::move(failure), lease);
      });
  GUnixFDList *list = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the page's end
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(channel::open_message, nullptr, list));
  g_object_unref(list);
}

void PageBridge::emit(const std::string &event, const nlohmann::json &payload) {
  std::string script = "window.__quorvant && window.__quorvant.__emit(" +
                       json(event).dump(-1, ' ', false, json::error_handler_t::replace) + "," +
                       payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
  std::weak_ptr<Lease> lease = lease_;
  on_main_thread([lease, script = std::move(script)] {
    auto held = lease.lock();
    if (!held || !held->view) return;
    const char *uri = webkit_web_view_get_uri(held->view);
    if (!uri || !is_local_origin_uri(uri)) return;  // events are for our own pages only
    webkit_web_view_evaluate_javascript(held->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

gboolean PageBridge::on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
                                gpointer self) {
  static_cast<PageBridge *>(self)->deliver(value, reply);
  return TRUE;
}

// Every GLib callback answers its call, whatever is thrown below it: an exception
// must not cross into GLib (that ends the process).
template <typename Body>
void answering_failures(const std::shared_ptr<PendingReply> &pending, const std::string &name, Body body) {
  try {
    body();
  } catch (const std::exception &failure) {
    pending->answer(false, "Command " + name + " failed: " + failure.what());
  } catch (...) {
    pending->answer(false, "Command " + name + " failed");
  }
}

// A call's long text members on their way to the shell: in the call's own message,
// or in pieces sent ahead of it (each a message of its own), which are turned into
// UTF-8 while the next ones are still on their way.
struct PageBridge::TextCall {
  TextCall(PageBridge *bridge, std::weak_ptr<void> alive, std::string name)
      : bridge(bridge), alive(std::move(alive)), name(std::move(name)) {}
  PageBridge *bridge;
  std::weak_ptr<void> alive;
  std::string name;
  TextMembers texts;
  std::string failure;                    // the pieces failed; the call is answered so
  bool turning = false;                   // a turn is scheduled
  std::shared_ptr<PendingReply> pending;  // the call, once it has come
  json args;
};

void PageBridge::deliver(JSCValue *value, WebKitScriptMessageReply *reply) {
  std::string name, token, ahead, text;
  const bool has_name = jsc_value_is_object(value) && property_text(value, "name", name) == Member::present;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), std::weak_ptr<void>(lease_), name);
  answering_failures(pending, name, [&] {
    if (!has_name) return pending->answer(false, "malformed call");
    const bool has_token = property_text(value, "t", token) == Member::present;
    if (!has_token || token != token_ || !from_local_page(lease_ ? lease_->view : nullptr))
      return pending->answer(false, refusal(name));
    const std::string malformed = malformed_texts(name);
    const Member ahead_member = property_text(value, "ahead", ahead);
    if (ahead_member == Member::too_long) return pending->answer(false, malformed);
    const bool has_ahead = ahead_member == Member::present;
    if (has_ahead) {
      GObjectPtr<JSCValue> piece(jsc_value_object_get_property(value, "text"));
      if (jsc_value_is_string(piece.get())) return take_piece(ahead, name, std::move(piece), pending);
    }
    const Member json_member = property_text(value, "json", text, max_message_json);
    if (json_member == Member::too_long || text.size() > max_message_json)
      return pending->answer(false, too_large(name, max_message_json));
    const bool has_json = json_member == Member::present;
    std::shared_ptr<TextCall> call;
    if (has_ahead) {
      auto found = texts_ahead_.find(ahead);
      if (found == texts_ahead_.end()) return pending->answer(false, malformed);
      call = std::move(found->second);
      texts_ahead_.erase(found);
      if (call->name != name) return pending->answer(false, malformed);
      if (!call->failure.empty()) return pending->answer(false, call->failure);
      if (auto failure = text_members(value, name, call->texts, call->texts.pieces)) return pending->answer(false, *failure);
    } else {
      call = std::make_shared<TextCall>(this, lease_, name);
      if (auto failure = text_members(value, name, call->texts)) return pending->answer(false, *failure);
    }
    json args = json::object();
    if (has_json) {
      if (auto failure = argument_failure(name, read_json_arguments(text, args))) return pending->answer(false, *failure);
    }
    if (call->texts.keys.empty() && !has_ahead) return dispatch(name, std::move(args), pending);
    if (!args.is_object()) return pending->answer(false, malformed);
    call->args = std::move(args);
    call->pending = pending;
    take_texts(std::move(call));
  });
}

// A piece sent ahead of its call: kept, in order, under the call's id and name (at
// most `max_texts_ahead` calls at once), and turned into UTF-8 at once unless
// earlier pieces are still waiting for their turn.
void PageBridge::take_piece(const std::string &id, const std::string &name, GObjectPtr<JSCValue> piece,
                            const std::shared_ptr<void> &pending_any) {
  auto pending = std::static_pointer_cast<PendingReply>(pending_any);
  auto found = texts_ahead_.find(id);
  if (found == texts_ahead_.end()) {
    if (id.empty() || id.size() > 64) return pending->answer(false, malformed_texts(name));
    if (texts_ahead_.size() >= max_texts_ahead)
      return pending->answer(false, "Command " + name + " failed: too many calls with text pieces at once (at most " +
                                        std::to_string(max_texts_ahead) + ")");
    found = texts_ahead_.emplace(id, std::make_shared<TextCall>(this, lease_, name)).first;
  }
  auto call = found->second;
  if (call->name != name) {
    texts_ahead_.erase(found);
    return pending->answer(false, malformed_texts(name));
  }
  if (call->failure.empty() && !(within_units(piece.get(), message_piece) && call->texts.add(std::move(piece)))) {
    call->failure = malformed_texts(name);
    call->texts = TextMembers();
  }
  // Answered once the first turn has taken it: the page keeps only a few pieces
  // unanswered, so other calls never wait behind many of them.
  if (!call->turning) take_texts(std::move(call));
  pending->answer(true, nullptr);
}

// Turns a call's text members into UTF-8 for at most `text_turn_us` of the main
// thread at a time, so the window answers other calls between turns; the first
// turn is taken at once. Once they are all turned and the call has come,
// small texts are joined into the arguments here, larger ones on a worker; then the
// call is dispatched on the main thread.
void PageBridge::take_texts(std::shared_ptr<TextCall> call) {
  // One turn; true when more are to come.
  static constexpr auto turn = [](TextCall &t) {
    if (t.alive.expired()) return false;  // the view is gone, and the bridge may be too
    const gint64 began = g_get_monotonic_time();
    while (!t.texts.done()) {
      if (!t.texts.step()) {
        t.failure = too_large(t.name, max_message_texts);
        t.texts = TextMembers();
      } else if (g_get_monotonic_time() - began > text_turn_us) {
        break;
      }
    }
    if (!t.texts.done()) return true;
    t.turning = false;
    if (!t.pending) return false;  // more pieces, or the call, are still to come
    answering_failures(t.pending, t.name, [&] {
      if (!t.failure.empty()) return t.pending->answer(false, t.failure);
      if (t.texts.size <= joined_on_main) {
        t.texts.join_into(t.args);
        return t.bridge->dispatch(t.name, std::move(t.args), t.pending);
      }
      run_in_background([bridge = t.bridge, alive = t.alive, texts = std::make_shared<TextMembers>(std::move(t.texts)),
                         name = t.name, args = std::move(t.args), pending = t.pending]() mutable {
        std::optional<Payload> payload;
        std::string failure;
        try {
          texts->join_into(args);
          payload = std::move(args);
        } catch (const std::exception &error) {
          failure = "Command " + name + " failed: " + error.what();
        }
        bridge->dispatch_on_main(alive, name, pending, std::move(payload), std::move(failure));
      });
    });
    t.pending.reset();
    return false;
  };
  if (call->turning) return;  // the turn scheduled takes the call too
  if (!turn(*call)) return;
  call->turning = true;
  // At the priority the web view dispatches its messages at (below GLib's default):
  // above it the turns would hold back every other call, below it a stream of
  // calls would hold back the turns.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        return turn(**static_cast<std::shared_ptr<TextCall> *>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::shared_ptr<TextCall>(std::move(call)),
      [](gpointer data) { delete static_cast<std::shared_ptr<TextCall> *>(data); });
}

// Dispatches a call whose arguments a worker made whole, on the main thread while
// the view lives; answers `failure` when there are none.
void PageBridge::dispatch_on_main(std::weak_ptr<void> alive, const std::string &name,
                                  const std::shared_ptr<void> &pending_any, std::optional<Payload> payload,
                                  std::string failure) {
  auto pending = std::static_pointer_cast<PendingReply>(pending_any);
  on_main_thread([this, alive = std::move(alive), name, pending, payload = std::move(payload),
                  failure = std::move(failure)]() mutable {
    if (alive.expired()) return;  // the view is gone, and the bridge may be too
    if (!payload) return pending->answer(false, failure);
    answering_failures(pending, name, [&] { dispatch(name, std::move(*payload), pending); });
  });
}

void PageBridge::deliver_posted(WebKitURISchemeRequest *request) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  std::string_view prefix = ipc_path;
  char *decoded = g_uri_unescape_string(path ? path + std::min(prefix.size(), std::strlen(path)) : "", nullptr);
  std::string name = decoded ? decoded : "";
  g_free(decoded);
  auto pending = std::make_shared<PendingReply>(request, std::weak_ptr<void>(lease_), name);
  answering_failures(pending, name, [&] {
    SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request);
    const char *token = headers ? soup_message_headers_get_one(headers, "X-Quorvant-Token") : nullptr;
    WebKitWebView *view = webkit_uri_scheme_request_get_web_view(request);
    if (!token || token != token_ || !lease_ || view != lease_->view || !from_local_page(view))
      return pending->answer(false, refusal(name));

    const char *type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
    const bool bytes = type && std::string_view(type).starts_with("application/octet-stream");
    const std::size_t limit = bytes ? max_posted_bytes : max_posted_json;
    const goffset length = declared_length(headers);
    if (length > 0 && static_cast<std::uint64_t>(length) > limit) return pending->answer(false, too_large(name, limit));
    const char *upload_id = headers ? soup_message_headers_get_one(headers, "X-Quorvant-Upload") : nullptr;
    std::shared_ptr<Upload> upload;
    if (upload_id) {
      const char *offset = soup_message_headers_get_one(headers, "X-Quorvant-Offset");
      upload = take_part(upload_id, name, bytes, static_cast<std::size_t>(std::max<goffset>(length, 0)),
                         offset ? offset : "");
    }
    GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream && !upload) return dispatch(name, bytes ? Payload(Bytes()) : Payload(json::object()), pending);

    // A large body is read and parsed on a worker; the call is dispatched on the
    // main thread once its arguments are whole. A part of an upload is added to
    // what came before and answered as received.
    std::weak_ptr<void> alive = lease_;
    const std::string id = upload_id ? upload_id : "";
    run_in_background([this, alive, stream, bytes, limit, length, name, pending, upload, id]() {
      Bytes single;
      Bytes &body = upload ? upload->data : single;
      const std::size_t expected = upload ? 0 : static_cast<std::size_t>(std::max<goffset>(length, 0));
      const bool fits = !stream || read_body(stream, expected, upload ? upload->total : limit, body);
      if (stream) g_object_unref(stream);
      auto finish = [this, alive, name, pending, upload, id](std::optional<Payload> payload, std::string failure) mutable {
        on_main_thread([this, alive, name, pending, upload, id, payload = std::move(payload),
                        failure = std::move(failure)]() mutable {
          if (alive.expired()) return;  // the view is gone, and the bridge may be too
          if (upload) {
            auto found = uploads_.find(id);
            if (found == uploads_.end() || found->second != upload)
              return pending->answer(false, "Command " + name + ": its upload ended with the page");
            upload->busy = false;
            if (payload || !failure.empty()) uploads_.erase(found);
            else return pending->answer(true, nullptr);  // a part is in; more follow
          }
          if (!payload) return pending->answer(false, failure);
          answering_failures(pending, name, [&] { dispatch(name, std::move(*payload), pending); });
        });
      };
      try {
        if (!fits && upload)
          return finish(std::nullopt, "Command " + name + " received more than the " + std::to_string(upload->total) +
                                          " bytes its upload declared");
        if (!fits) return finish(std::nullopt, too_large(name, limit));
        if (upload && body.size() < upload->total) return finish(std::nullopt, {});
        if (bytes) return finish(Payload(std::move(body)), {});
        std::string_view text(reinterpret_cast<const char *>(body.data()), body.size());
        json args;
        if (auto failure = argument_failure(name, read_json_arguments(text, args))) return finish(std::nullopt, *failure);
        body = Bytes();  // the text is read; its memory goes back before the call runs
        finish(Payload(std::move(args)), {});
      } catch (const std::exception &failure) {
        finish(std::nullopt, "Command " + name + " failed: " + failure.what());
      }
    });
  });
}

std::shared_ptr<PageBridge::Upload> PageBridge::take_part(const std::string &id, const std::string &name, bool bytes,
                                                          std::size_t total, std::string_view offset_text) {
  std::size_t offset = 0;
  auto [end, ec] = std::from_chars(offset_text.data(), offset_text.data() + offset_text.size(), offset);
  if (ec != std::errc{} || end != offset_text.data() + offset_text.size() || id.empty() || id.size() > 64)
    throw std::runtime_error("malformed upload part");
  auto found = uploads_.find(id);
  if (offset == 0) {
    if (found != uploads_.end()) throw std::runtime_error("upload " + id + " has begun already");
    if (uploads_.size() >= max_uploads)
      throw std::runtime_error("too many uploads at once (at most " + std::to_string(max_uploads) + ")");
    if (total == 0) throw std::runtime_error("upload without its length");
    auto upload = std::make_shared<Upload>(name, bytes, total);
    upload->data.reserve(total);
    found = uploads_.emplace(id, std::move(upload)).first;
  } else if (found == uploads_.end()) {
    throw std::runtime_error("upload " + id + " is unknown");
  }
  auto &upload = found->second;
  // Parts come one at a time and in order, under the name and kind they began with.
  if (upload->busy || upload->name != name || upload->bytes != bytes || upload->total != total ||
      upload->data.size() != offset) {
    uploads_.erase(found);
    throw std::runtime_error("upload " + id + " received a part out of order");
  }
  upload->busy = true;
  return upload;
}

void PageBridge::page_changed() {
  uploads_.clear();
  texts_ahead_.clear();
}

// A call of the page channel, on the channel's thread. The shell's own operations
// run on the main thread; the application's commands are started from here.
void PageBridge::take_channel_call(const std::shared_ptr<ChannelEnd> &end, std::uint32_t id, std::string name,
                                   std::optional<Payload> args, std::string failure, const std::weak_ptr<void> &lease) {
  auto pending = std::make_shared<PendingReply>(end, id, lease, name);
  answering_failures(pending, name, [&] {
    if (!view_local_->load()) return pending->answer(false, refusal(name));
    if (!args) return pending->answer(false, failure);
    if (name.rfind("plugin:", 0) != 0) return dispatch(name, std::move(*args), pending);
    on_main_thread([this, lease, name, pending, args = std::move(*args)]() mutable {
      if (lease.expired()) return;  // the view is gone
      answering_failures(pending, name, [&] { dispatch(name, std::move(args), pending); });
    });
  });
}

// Calls that offer a serialised answer let commands keep a record's key order.
template <typename Call>
void offer_reply_text(Call &call, const std::shared_ptr<PendingReply> &pending) {
  if constexpr (requires { call.reply_text; }) {
    call.reply_text = [pending](bool ok, const auto &value) { pending->answer_text(ok, value.text); };
  }
}

void PageBridge::dispatch(const std::string &name, Payload payload, const std::shared_ptr<void> &pending_any) {
  auto pending = std::static_pointer_cast<PendingReply>(pending_any);
  CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  call.reply = [pending](bool ok, json answer) { pending->answer(ok, answer); };
  offer_reply_text(call, pending);
  CallOrigin origin{local_origin, "main", true};
  if (handle_plugin_call(origin, call, port_)) return;
  if (!handler_ || !handler_(call)) pending->answer(false, "Command " + name + " not found");
}

}  // namespace quorvant::host
