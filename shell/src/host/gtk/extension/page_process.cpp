// Loaded by the web view into the page's own process. It gives the top frame of a
// local-origin page a native object, window.__quorvantNative, which the page's
// bridge takes (and removes) before any page script runs. Through it a call goes
// to the shell over a socket of its own: its strings are turned into UTF-8 here,
// on the page's thread, and written by a thread of this process, so neither the
// web view's message serialisation nor the window's main thread carries them.
// Answers come back on the same socket and settle the page's promise from this
// process's main loop.
//
// The socket is asked for with the bridge's token and handed over by the shell;
// a new document (or another origin) drops it, and the shell checks every call.
#include <webkit2/webkit-web-extension.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/gtk/js_strings.hpp"
#include "host/page_channel.hpp"

namespace {

namespace channel = quorvant::host::channel;
using quorvant::host::length_of;
using quorvant::host::string_text;
using quorvant::host::within_units;

// One call's bytes, written in one go: its front, then each part (GBytes of UTF-8).
struct Frame {
  std::string head;
  std::vector<GBytes *> parts;
  Frame() = default;
  Frame(Frame &&other) noexcept : head(std::move(other.head)), parts(std::move(other.parts)) { other.parts.clear(); }
  Frame &operator=(Frame &&other) noexcept {
    std::swap(head, other.head);
    std::swap(parts, other.parts);
    return *this;
  }
  ~Frame() {
    for (GBytes *part : parts) g_bytes_unref(part);
  }
  std::size_t size() const {
    std::size_t n = head.size();
    for (GBytes *part : parts) n += g_bytes_get_size(part);
    return n;
  }
};

// Writes frames in order on a thread of its own, so a full socket never holds the
// page's thread. Ends when the socket fails or it is told to.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {
    std::thread([this] { run(); }).detach();
  }
  bool push(Frame frame) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      queued_ += frame.size();
      queue_.push_back(std::move(frame));
    }
    ready_.notify_one();
    return true;
  }
  // Bytes pushed and not yet written: long texts and bodies wait while this is high,
  // so the calls after them never queue behind many pieces (nor the page's memory
  // hold a whole body twice).
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queued_;
  }
  // Stops taking frames; the thread ends (and frees the writer) once it sees it. The
  // socket is shut down for both ends, so a frame half written stops there too.
  void end() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ::shutdown(fd_, SHUT_RDWR);
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      Frame frame;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty() || ended_; });
        if (stopping_ || ended_) break;
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      const bool written = write_frame(frame);
      std::lock_guard lock(mutex_);
      queued_ -= frame.size();
      if (!written) {
        ended_ = true;
        queue_.clear();
        queued_ = 0;
      }
    }
    ::close(fd_);
    delete this;
  }
  bool write_frame(const Frame &frame) {
    std::vector<iovec> pieces;
    pieces.push_back({const_cast<char *>(frame.head.data()), frame.head.size()});
    for (GBytes *part : frame.parts) {
      gsize n = 0;
      const void *data = g_bytes_get_data(part, &n);
      pieces.push_back({const_cast<void *>(data), n});
    }
    return channel::send_all(fd_, pieces.data(), pieces.size());
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Frame> queue_;
  std::size_t queued_ = 0;
  bool stopping_ = false, ended_ = false;
};

// One page (a view's page in this process) and its current document's channel.
struct Page {
  guint64 id = 0;
  WebKitWebPage *web_page = nullptr;  // until it is gone
  unsigned document = 0;  // counts the top frame's documents
  JSCContext *context = nullptr;     // of the document that has the native object
  JSCValue *answer = nullptr;        // its function(id, text)
  int fd = -1;                       // the reading end; the writer has its own copy
  guint source = 0;
  Writer *writer = nullptr;
  bool asked = false;
  std::string inbox;
  std::map<std::uint32_t, std::string> unanswered;  // id -> command name
  // Long texts still to be turned into UTF-8, a call's pieces per member, oldest call first.
  // Or a byte body (a Uint8Array), copied a piece at a time from `at` on.
  struct Job {
    std::uint32_t call;
    std::deque<std::deque<JSCValue *>> members;
    JSCValue *bytes = nullptr;
    std::size_t at = 0, size = 0;
  };
  std::deque<Job> jobs;
  guint turning = 0;

  static void release(Job &job) {
    for (auto &member : job.members)
      for (JSCValue *piece : member) g_object_unref(piece);
    job.members.clear();
    if (job.bytes) g_object_unref(job.bytes);
    job.bytes = nullptr;
  }
  void drop_jobs() {
    if (turning) g_source_remove(turning);
    turning = 0;
    for (auto &job : jobs) release(job);
    jobs.clear();
  }
  void drop_job(std::uint32_t call) {
    for (auto job = jobs.begin(); job != jobs.end(); ++job) {
      if (job->call != call) continue;
      release(*job);
      jobs.erase(job);
      return;
    }
  }

  void drop_channel() {
    drop_jobs();
    if (source) g_source_remove(source);
    source = 0;
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (writer) writer->end();
    writer = nullptr;
    inbox.clear();
  }
  void drop_document() {
    drop_channel();
    unanswered.clear();  // their document is gone
    asked = false;
    if (answer) g_object_unref(answer);
    if (context) g_object_unref(context);
    answer = nullptr;
    context = nullptr;
  }
  // The page's promise of call `id`, settled with the answer text `text`.
  void settle(std::uint32_t call, GBytes *text) {
    if (!answer || !context) return;
    JSCValue *value = jsc_value_new_string_from_bytes(context, text);
    JSCValue *result = jsc_value_function_call(answer, G_TYPE_UINT, guint(call), JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(value);
    jsc_context_clear_exception(context);
  }
  // Calls still unanswered when the channel ends get a failure: their answers can
  // no longer come.
  void fail_unanswered() {
    auto waiting = std::move(unanswered);
    unanswered.clear();
    for (auto &[call, name] : waiting) {
      std::string text = "{\"ok\":false,\"value\":\"Command " + name + " ended without an answer\"}";
      GBytes *bytes = g_bytes_new(text.data(), text.size());
      settle(call, bytes);
      g_bytes_unref(bytes);
    }
  }
};

std::map<guint64, Page *> &pages() {
  static auto *all = new std::map<guint64, Page *>();
  return *all;
}

Page *page_of(guint64 id) {
  auto found = pages().find(id);
  return found == pages().end() ? nullptr : found->second;
}

// Reads what the shell sent; settles each whole answer. The page's thread, between
// its tasks: at most a few reads a turn, so a large answer never holds the page.
gboolean on_readable(gint, GIOCondition condition, gpointer data) {
  Page *page = page_of(GPOINTER_TO_SIZE(data));
  if (!page) return G_SOURCE_REMOVE;
  bool ended = (condition & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) && !(condition & G_IO_IN);
  for (int turn = 0; !ended && turn < 16; ++turn) {
    char buffer[1 << 16];
    ssize_t n = ::recv(page->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    page->inbox.append(buffer, std::size_t(n));
    if (std::size_t(n) < sizeof buffer) break;
  }
  std::size_t at = 0;
  while (page->inbox.size() - at >= channel::header_size) {
    auto header = channel::read_header(reinterpret_cast<const std::uint8_t *>(page->inbox.data() + at));
    if (header.kind != channel::kind_answer) {
      ended = true;
      break;
    }
    if (page->inbox.size() - at - channel::header_size < header.length) {
      page->inbox.reserve(at + channel::header_size + header.length);
      break;
    }
    GBytes *text = g_bytes_new(page->inbox.data() + at + channel::header_size, gsize(header.length));
    at += channel::header_size + header.length;
    page->drop_job(header.id);  // refused before all its pieces went
    if (page->unanswered.erase(header.id)) page->settle(header.id, text);
    g_bytes_unref(text);
    page = page_of(GPOINTER_TO_SIZE(data));  // the page's script may have left the document
    if (!page || page->fd < 0) return G_SOURCE_REMOVE;
  }
  page->inbox.erase(0, at);
  if (!ended) return G_SOURCE_CONTINUE;
  page->source = 0;  // this source ends with the return
  page->drop_channel();
  page->fail_unanswered();
  return G_SOURCE_REMOVE;
}

struct Asking {
  guint64 page;
  unsigned document;
};

void on_opened(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Asking> asking(static_cast<Asking *>(data));
  WebKitUserMessage *reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  Page *page = page_of(asking->page);
  GUnixFDList *fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
  int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (reply) g_object_unref(reply);
  if (fd < 0) return;
  if (!page || page->document != asking->document || page->fd >= 0 || !page->answer) {
    ::close(fd);  // asked for a document that is gone
    return;
  }
  int writing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (writing < 0) {
    ::close(fd);
    return;
  }
  page->fd = fd;
  page->writer = new Writer(writing);
  page->source = g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                               GSIZE_TO_POINTER(page->id));
}

// __quorvantNative.open(token, answer): asks the shell for the channel, once per
// document; `answer(id, text)` settles the calls sent through it.
void native_open(GPtrArray *args, gpointer data) {
  Page *page = page_of(GPOINTER_TO_SIZE(data));
  if (!page || !page->web_page || page->asked || args->len != 2) return;
  auto *token = static_cast<JSCValue *>(args->pdata[0]);
  auto *answer = static_cast<JSCValue *>(args->pdata[1]);
  if (!jsc_value_is_string(token) || !jsc_value_is_function(answer)) return;
  page->asked = true;
  page->answer = static_cast<JSCValue *>(g_object_ref(answer));
  char *text = jsc_value_to_string(token);
  WebKitUserMessage *message = webkit_user_message_new(channel::open_message, g_variant_new_string(text));
  g_free(text);
  webkit_web_page_send_message_to_view(page->web_page, message, nullptr, on_opened,
                                       new Asking{page->id, page->document});
}

bool string_within(JSCValue *value, std::size_t units) { return jsc_value_is_string(value) && within_units(value, units); }

GBytes *utf8_bytes(JSCValue *value) {
  GBytes *bytes = jsc_value_to_string_as_bytes(value);
  return bytes ? bytes : g_bytes_new(nullptr, 0);
}

Frame frame_of(std::uint32_t kind, std::uint32_t call, GBytes *body) {
  Frame frame;
  frame.head = channel::header_text(kind, call, body ? g_bytes_get_size(body) : 0);
  if (body) frame.parts.push_back(body);
  return frame;
}

// Turns the oldest job's next pieces into UTF-8 (or copies them) and sends them,
// for a few milliseconds of the page's thread a turn: the page's own tasks run
// between turns. While the writer is behind by `max_queued`, the turns wait for it.
constexpr gint64 turn_us = 2000;
constexpr std::size_t max_queued = 4u << 20;

enum class Turn { done, more, waiting };

Turn turn(Page &page) {
  const gint64 began = g_get_monotonic_time();
  while (!page.jobs.empty() && page.writer) {
    auto &job = page.jobs.front();
    if (job.bytes) {
      // A body its page has given away (a transferred buffer) ends short: the shell
      // refuses it rather than take part of it.
      const auto *data = static_cast<const std::uint8_t *>(jsc_value_typed_array_get_data(job.bytes, nullptr));
      if (!data || jsc_value_typed_array_get_size(job.bytes) < job.size || job.at >= job.size) {
        page.writer->push(frame_of(channel::kind_end, job.call, nullptr));
        Page::release(job);
        page.jobs.pop_front();
        continue;
      }
      if (g_get_monotonic_time() - began > turn_us) return Turn::more;
      if (page.writer->queued() >= max_queued) return Turn::waiting;
      const std::size_t n = std::min(channel::bytes_piece, job.size - job.at);
      page.writer->push(frame_of(channel::kind_piece, job.call, g_bytes_new(data + job.at, n)));
      job.at += n;
      continue;
    }
    auto &member = job.members.front();
    if (member.empty()) {
      page.writer->push(frame_of(channel::kind_end, job.call, nullptr));
      job.members.pop_front();
      if (job.members.empty()) page.jobs.pop_front();
      continue;
    }
    if (g_get_monotonic_time() - began > turn_us) return Turn::more;
    if (page.writer->queued() >= max_queued) return Turn::waiting;
    JSCValue *piece = member.front();
    member.pop_front();
    page.writer->push(frame_of(channel::kind_piece, job.call, utf8_bytes(piece)));
    g_object_unref(piece);
  }
  return Turn::done;
}

gboolean on_turn(gpointer data);

// The next turn: at once (at the priority the page's own messages have), or, while
// the writer is behind, a millisecond later.
void schedule_turn(Page &page, Turn after) {
  page.turning = after == Turn::waiting
                     ? g_timeout_add_full(G_PRIORITY_HIGH_IDLE, 1, on_turn, GSIZE_TO_POINTER(page.id), nullptr)
                     : g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_turn, GSIZE_TO_POINTER(page.id), nullptr);
}

gboolean on_turn(gpointer data) {
  Page *page = page_of(GPOINTER_TO_SIZE(data));
  if (!page) return G_SOURCE_REMOVE;
  const Turn next = turn(*page);
  page->turning = 0;
  if (next != Turn::done) schedule_turn(*page, next);
  return G_SOURCE_REMOVE;
}

// __quorvantNative.call(id, name, json, keys, pieces): sends one call, its long
// text members (one array of pieces per key) to follow; false (and nothing sent)
// when there is no channel or the call is malformed, so the bridge takes its other
// way.
gboolean native_call(GPtrArray *args, gpointer data) {
  Page *page = page_of(GPOINTER_TO_SIZE(data));
  if (!page || !page->writer || args->len != 5) return FALSE;
  auto arg = [&](unsigned i) { return static_cast<JSCValue *>(args->pdata[i]); };
  if (!jsc_value_is_number(arg(0))) return FALSE;
  const double id = jsc_value_to_double(arg(0));
  if (!(id >= 1 && id <= 4294967295.0) || page->unanswered.count(std::uint32_t(id))) return FALSE;
  // The JSON: a string, or the pieces of a long one; or a byte body.
  const bool json_pieces = jsc_value_is_array(arg(2));
  const bool body = jsc_value_is_typed_array(arg(2));
  if (body && !(jsc_value_typed_array_get_type(arg(2)) == JSC_TYPED_ARRAY_UINT8 &&
                jsc_value_typed_array_get_size(arg(2)) <= channel::max_bytes && length_of(arg(3)) == 0))
    return FALSE;
  if (!string_within(arg(1), channel::max_name) ||
      !(json_pieces || body || string_within(arg(2), channel::max_json)))
    return FALSE;
  if (!jsc_value_is_array(arg(3)) || !jsc_value_is_array(arg(4))) return FALSE;
  const double count = length_of(arg(3));
  if (count < 0 || count > channel::max_text_count || count != length_of(arg(4))) return FALSE;

  // The members' keys and pieces, and their lengths, read before anything is turned.
  Page::Job job{std::uint32_t(id), {}};
  std::vector<std::string> keys;
  std::vector<std::uint64_t> hints;
  double units = 0, json_units = 0;
  // Takes `list`'s pieces as the job's next member; their UTF-16 units into `sum`.
  auto take_pieces = [&](JSCValue *list, double max_units, double &sum) {
    const double n = jsc_value_is_array(list) ? length_of(list) : -1;
    if (!(n >= 0 && n <= max_units)) return false;
    job.members.emplace_back();
    for (unsigned j = 0; j < unsigned(n); ++j) {
      JSCValue *piece = jsc_value_object_get_property_at_index(list, j);
      job.members.back().push_back(piece);
      if (!string_within(piece, channel::piece_units)) return false;
      sum += length_of(piece);
    }
    return sum <= max_units;
  };
  bool fits = !json_pieces || take_pieces(arg(2), double(channel::max_json), json_units);
  for (unsigned i = 0; fits && i < unsigned(count); ++i) {
    JSCValue *key = jsc_value_object_get_property_at_index(arg(3), i);
    JSCValue *list = jsc_value_object_get_property_at_index(arg(4), i);
    double member_units = 0;
    fits = string_within(key, channel::max_key) && take_pieces(list, double(channel::max_texts / 3), member_units);
    if (fits) keys.push_back(string_text(key));
    units += member_units;
    hints.push_back(std::uint64_t(member_units));
    g_object_unref(key);
    g_object_unref(list);
  }
  fits = fits && units <= double(channel::max_texts / 3);
  if (!fits) {
    page->jobs.push_back(std::move(job));
    page->drop_job(std::uint32_t(id));
    return FALSE;
  }

  const std::string name = string_text(arg(1));
  GBytes *json = json_pieces || body ? g_bytes_new(nullptr, 0) : utf8_bytes(arg(2));
  std::vector<std::string_view> key_views(keys.begin(), keys.end());
  Frame frame;
  if (body) {
    job.bytes = static_cast<JSCValue *>(g_object_ref(arg(2)));
    job.size = jsc_value_typed_array_get_size(arg(2));
    json_units = double(job.size);
  }
  std::string front = channel::call_front(
      name, body ? channel::bytes_in_pieces : json_pieces ? channel::json_in_pieces : g_bytes_get_size(json), key_views,
      hints, std::uint64_t(json_units));
  frame.head = channel::header_text(channel::kind_call, std::uint32_t(id), front.size() + g_bytes_get_size(json));
  frame.head += front;
  frame.parts.push_back(json);
  units += json_units;
  if (!page->writer->push(std::move(frame))) {
    page->jobs.push_back(std::move(job));
    page->drop_job(std::uint32_t(id));
    return FALSE;
  }
  page->unanswered.emplace(std::uint32_t(id), name);
  if (job.members.empty() && !job.bytes) return TRUE;
  // Short texts and bodies go at once; long ones a few pieces a turn, behind those
  // before them.
  const bool short_job = job.bytes ? job.size <= channel::bytes_piece : units <= double(channel::piece_units);
  page->jobs.push_back(std::move(job));
  Turn next = Turn::more;
  if (short_job && page->jobs.size() == 1) next = turn(*page);
  if (next != Turn::done && !page->turning) schedule_turn(*page, next);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld *world, WebKitWebPage *web_page, WebKitFrame *frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  Page *page = page_of(webkit_web_page_get_id(web_page));
  if (!page) return;
  ++page->document;
  page->drop_document();
  const char *uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, std::string(channel::page_prefix).c_str())) return;
  JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, world);
  page->context = context;
  JSCValue *native = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue *open = jsc_value_new_function_variadic(context, "open", G_CALLBACK(native_open),
                                                   GSIZE_TO_POINTER(page->id), nullptr, G_TYPE_NONE);
  JSCValue *call = jsc_value_new_function_variadic(context, "call", G_CALLBACK(native_call),
                                                   GSIZE_TO_POINTER(page->id), nullptr, G_TYPE_BOOLEAN);
  jsc_value_object_set_property(native, "open", open);
  jsc_value_object_set_property(native, "call", call);
  jsc_context_set_value(context, "__quorvantNative", native);
  g_object_unref(open);
  g_object_unref(call);
  g_object_unref(native);
}

void on_page_gone(gpointer data, GObject *) {
  auto found = pages().find(GPOINTER_TO_SIZE(data));
  if (found == pages().end()) return;
  Page *page = found->second;
  pages().erase(found);
  page->web_page = nullptr;
  page->drop_document();
  delete page;
}

void on_page_created(WebKitWebExtension *, WebKitWebPage *web_page, gpointer) {
  const guint64 id = webkit_web_page_get_id(web_page);
  if (pages().count(id)) return;
  auto *page = new Page();
  page->id = id;
  page->web_page = web_page;
  pages()[id] = page;
  g_object_weak_ref(G_OBJECT(web_page), on_page_gone, GSIZE_TO_POINTER(id));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
