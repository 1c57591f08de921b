#include "host/channel_end.hpp"

#include <glib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "host/page_channel.hpp"

namespace quorvant::host {

using nlohmann::json;

std::string too_large(const std::string &name, std::size_t limit) {
  return "Command " + name + " received arguments larger than " + std::to_string(limit >> 20) + " MiB";
}

std::optional<std::string> argument_failure(const std::string &name, JsonRead read) {
  if (read == JsonRead::too_deep)
    return "Command " + name + " received arguments nested deeper than " + std::to_string(max_json_depth) + " levels";
  if (read == JsonRead::not_json) return "Command " + name + " received arguments that are not JSON";
  return std::nullopt;
}

std::string malformed_texts(const std::string &name) { return "Command " + name + " received malformed text members"; }

namespace {

// Reads a socket through a small buffer; large pieces go straight to where they
// are kept. (Each fresh buffer costs its page faults: a text is read once, into
// the string the command gets.)
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  bool read(char *out, std::size_t n) {
    for (;;) {
      const std::size_t step = std::min(n, end_ - at_);
      std::memcpy(out, buffer_ + at_, step);
      at_ += step;
      out += step;
      n -= step;
      if (n == 0) return true;
      if (n < sizeof buffer_) {
        if (!fill()) return false;
        continue;
      }
      ssize_t got = ::recv(fd_, out, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      n -= std::size_t(got);
    }
  }
  template <typename T>
  bool take(T &value) {
    char bytes[sizeof(T)];
    if (!read(bytes, sizeof bytes)) return false;
    std::memcpy(&value, bytes, sizeof(T));
    return true;
  }
  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (at_ == end_ && !fill()) return false;
      const std::size_t step = std::size_t(std::min<std::uint64_t>(n, end_ - at_));
      at_ += step;
      n -= step;
    }
    return true;
  }

 private:
  bool fill() {
    for (;;) {
      ssize_t got = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      at_ = 0;
      end_ = std::size_t(got);
      return true;
    }
  }
  int fd_;
  char buffer_[1 << 16];
  std::size_t at_ = 0, end_ = 0;
};

// Room for `n` bytes in `out`. A long text's or body's memory is asked for in huge
// pages where the system has them: a first touch of each small page costs more
// than the copy into it (on a virtual machine, some 3 ms a MiB).
template <typename Buffer>
void reserve_for_writing(Buffer &out, std::size_t n) {
  constexpr std::uintptr_t huge = 2u << 20;
  out.reserve(n);
  if (n < 2 * huge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(out.data()) + huge - 1) & ~(huge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + n) & ~(huge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

void sized_for_writing(std::string &out, std::size_t n) {
  reserve_for_writing(out, n);
  out.resize(n);
}

// Text members come as the page's process turned them into UTF-8, which the shell
// does not take on trust. Most are ASCII, checked eight bytes at a time.
bool valid_utf8(std::string_view text) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (word & 0x8080808080808080ull) break;
  }
  return g_utf8_validate_len(text.data() + at, text.size() - at, nullptr);
}

}  // namespace

struct ChannelEnd::State {
  int fd;
  OnCall on_call;
  Limits limits;
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<std::uint32_t, std::string>> answers;
  std::map<std::uint32_t, std::size_t> unanswered;  // id -> bytes its body took
  std::size_t unanswered_bytes = 0;
  bool closed = false;
};

ChannelEnd::ChannelEnd(int fd, OnCall on_call, Limits limits) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->on_call = std::move(on_call);
  state_->limits = limits;
}

ChannelEnd::~ChannelEnd() { ::close(state_->fd); }

std::shared_ptr<ChannelEnd> ChannelEnd::start(int fd, OnCall on_call, Limits limits) {
  std::shared_ptr<ChannelEnd> end(new ChannelEnd(fd, std::move(on_call), limits));
  std::thread([end] { end->read_calls(); }).detach();
  std::thread([end] { end->write_answers(); }).detach();
  return end;
}

void ChannelEnd::close() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    state_->answers.clear();
  }
  ::shutdown(state_->fd, SHUT_RDWR);
  state_->ready.notify_all();
}

bool ChannelEnd::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

void ChannelEnd::answer(std::uint32_t id, std::string text) {
  {
    std::lock_guard lock(state_->mutex);
    auto found = state_->unanswered.find(id);
    if (state_->closed || found == state_->unanswered.end()) return;
    state_->unanswered_bytes -= found->second;
    state_->unanswered.erase(found);
    state_->answers.emplace_back(id, std::move(text));
  }
  state_->ready.notify_all();
}

namespace {

using Members = std::vector<std::pair<std::string, std::uint64_t>>;  // key, size hint

// A call's body, read part by part (see page_channel.hpp), with every length
// checked against its bound and against what is left of the body before anything
// of that size is kept. False when the socket ends; otherwise `failure` says what
// was wrong (the rest of the body skipped), or `name`, `args` and `members` hold
// the call; `json_pieces` holds the JSON's size hint when it comes in pieces, and
// `bytes` the length of a byte body, which does.
bool read_call(Reader &in, std::uint64_t length, std::string &name, json &args, Members &members,
               std::optional<std::uint64_t> &json_pieces, std::optional<std::uint64_t> &bytes, std::string &failure) {
  std::uint64_t left = length;
  auto fits = [&](std::uint64_t n) {
    if (n > left) return false;
    left -= n;
    return true;
  };
  auto fail = [&](std::string why) {
    failure = std::move(why);
    return in.skip(left);
  };
  auto text = [&](std::string &out, std::uint64_t n) {
    sized_for_writing(out, std::size_t(n));
    return in.read(out.data(), out.size());
  };
  std::uint32_t name_size = 0, count = 0;
  std::uint64_t json_size = 0;
  if (!fits(4)) return fail("Command received a malformed call");
  if (!in.take(name_size)) return false;
  if (name_size == 0 || name_size > channel::max_name || !fits(name_size)) return fail("Command received a malformed call");
  if (!text(name, name_size)) return false;
  const std::string malformed = "Command " + name + " received a malformed call";
  if (!fits(8)) return fail(malformed);
  if (!in.take(json_size)) return false;
  std::uint64_t json_hint = 0;
  const bool in_pieces = json_size == channel::json_in_pieces || json_size == channel::bytes_in_pieces;
  if (in_pieces) {
    if (!fits(8)) return fail(malformed);
    if (!in.take(json_hint)) return false;
  }
  if (!fits(4)) return fail(malformed);
  if (!in.take(count)) return false;
  if (json_size == channel::bytes_in_pieces) {
    if (json_hint > channel::max_bytes) return fail(too_large(name, channel::max_bytes));
    if (count != 0 || left != 0) return fail(malformed);
    bytes = json_hint;
    return true;
  }
  if (json_size == channel::json_in_pieces) {
    if (json_hint > channel::max_json) return fail(too_large(name, channel::max_json));
    json_pieces = json_hint;
  } else if (json_size > channel::max_json) {
    return fail(too_large(name, channel::max_json));
  }
  if (count > channel::max_text_count) return fail(malformed_texts(name));
  std::uint64_t hints = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t key_size = 0;
    std::uint64_t hint = 0;
    if (!fits(4)) return fail(malformed_texts(name));
    if (!in.take(key_size)) return false;
    if (key_size > channel::max_key || !fits(std::uint64_t(key_size) + 8)) return fail(malformed_texts(name));
    std::string key;
    if (!text(key, key_size) || !in.take(hint)) return false;
    if (!valid_utf8(key)) return fail(malformed_texts(name));
    if (hint > channel::max_texts || (hints += hint) > channel::max_texts) return fail(too_large(name, channel::max_texts));
    members.emplace_back(std::move(key), hint);
  }
  if (json_pieces) return left == 0 ? true : fail(malformed);
  if (left != json_size) return fail(malformed);
  std::string json_text;
  if (!text(json_text, json_size)) return false;
  if (auto bad = argument_failure(name, read_json_arguments(json_text, args))) failure = *bad;
  else if (!members.empty() && !args.is_object()) failure = malformed_texts(name);
  return true;
}

// A call whose long texts are still coming, a piece at a time.
struct Assembly {
  std::string name;
  json args;
  Members members;          // the JSON first (under no key) when it comes in pieces
  bool json_first = false;
  std::optional<Bytes> body;  // a byte body, in place of JSON and texts
  std::uint64_t body_size = 0;
  std::size_t at = 0;       // the member being read
  std::string text;         // its UTF-8 so far
  std::uint64_t total = 0;  // of every member's UTF-8
  bool failed = false;      // answered already; what is left of it is skipped
};

// At most this many calls' texts come at once; and at most `max_skipped` calls
// already refused may still have pieces coming.
constexpr std::size_t max_assemblies = 4;
constexpr std::size_t max_skipped = 64;

}  // namespace

void ChannelEnd::read_calls() {
  auto self = shared_from_this();
  State &s = *state_;
  Reader in(s.fd);
  std::map<std::uint32_t, Assembly> assemblies;
  auto live = [&] {
    return std::size_t(std::count_if(assemblies.begin(), assemblies.end(), [](auto &a) { return !a.second.failed; }));
  };
  auto refuse = [&](std::uint32_t id, Assembly &a, std::string failure) {
    a.failed = true;
    a.text = std::string();
    a.args = json();
    if (a.body) a.body = Bytes();
    s.on_call(self, id, a.name, std::nullopt, std::move(failure));
  };
  // Adds `n` bytes to the arguments call `id` holds; false when over the budget.
  auto budget = [&](std::uint32_t id, std::uint64_t n) {
    std::lock_guard lock(s.mutex);
    auto found = s.unanswered.find(id);
    if (found == s.unanswered.end() || s.unanswered_bytes + n > s.limits.unanswered_bytes) return false;
    found->second += std::size_t(n);
    s.unanswered_bytes += std::size_t(n);
    return true;
  };
  const std::string too_many = "failed: too many calls under way (at most " + std::to_string(s.limits.unanswered_calls) +
                               ", with " + std::to_string(s.limits.unanswered_bytes >> 20) + " MiB of arguments)";
  try {
    for (;;) {
      char head[channel::header_size];
      if (!in.read(head, sizeof head)) break;
      const auto header = channel::read_header(reinterpret_cast<const std::uint8_t *>(head));
      const std::uint32_t id = header.id;
      auto found = assemblies.find(id);
      if (header.kind == channel::kind_piece) {
        // A piece longer than the page cuts them leaves nothing to trust: the channel ends.
        if (header.length > channel::max_piece) break;
        if (found == assemblies.end() || found->second.failed) {
          if (!in.skip(header.length)) break;
          continue;
        }
        Assembly &a = found->second;
        const bool json_piece = a.json_first && a.at == 0;
        if (a.body && a.body->size() + header.length > a.body_size) {
          refuse(id, a, "Command " + a.name + " received more than the " + std::to_string(a.body_size) +
                            " bytes it declared");
        } else if (a.body) {
          if (!budget(id, header.length)) {
            refuse(id, a, "Command " + a.name + " " + too_many);
          } else {
            const std::size_t old = a.body->size();
            a.body->resize(old + std::size_t(header.length));
            if (!in.read(reinterpret_cast<char *>(a.body->data() + old), std::size_t(header.length))) break;
            continue;
          }
        } else if (json_piece ? a.text.size() + header.length > channel::max_json
                              : (a.total += header.length) > channel::max_texts) {
          refuse(id, a, too_large(a.name, json_piece ? channel::max_json : channel::max_texts));
        } else if (!budget(id, header.length)) {
          refuse(id, a, "Command " + a.name + " " + too_many);
        } else {
          const std::size_t old = a.text.size();
          a.text.resize(old + std::size_t(header.length));
          if (!in.read(a.text.data() + old, std::size_t(header.length))) break;
          continue;
        }
        if (!in.skip(header.length)) break;
        continue;
      }
      if (header.kind == channel::kind_end) {
        if (header.length != 0) break;
        if (found == assemblies.end()) continue;
        Assembly &a = found->second;
        if (a.body) {
          Assembly done = std::move(a);
          assemblies.erase(found);
          if (done.failed) continue;
          if (done.body->size() != done.body_size)
            s.on_call(self, id, done.name, std::nullopt,
                      "Command " + done.name + " received " + std::to_string(done.body->size()) + " of the " +
                          std::to_string(done.body_size) + " bytes it declared");
          else
            s.on_call(self, id, std::move(done.name), Payload(std::move(*done.body)), {});
          continue;
        }
        if (a.json_first && a.at == 0 && !a.failed) {
          std::string json_text = std::move(a.text);
          if (auto bad = argument_failure(a.name, read_json_arguments(json_text, a.args))) refuse(id, a, *bad);
          else if (a.members.size() > 1 && !a.args.is_object()) refuse(id, a, malformed_texts(a.name));
        } else if (!a.failed && !valid_utf8(a.text)) {
          refuse(id, a, malformed_texts(a.name));
        } else if (!a.failed) {
          a.args[a.members[a.at].first] = std::move(a.text);
        }
        if (++a.at < a.members.size()) {
          if (!a.failed) {
            a.text = std::string();
            reserve_for_writing(a.text, std::size_t(a.members[a.at].second));
          }
          continue;
        }
        Assembly done = std::move(a);
        assemblies.erase(found);
        if (!done.failed) s.on_call(self, id, std::move(done.name), Payload(std::move(done.args)), {});
        continue;
      }
      // A frame of no kind, or a call longer than any call, leaves nothing to read
      // the next one by: the channel ends.
      if (header.kind != channel::kind_call || header.length > channel::max_call_body) break;
      enum { take, duplicate, refused } admission = take;
      {
        std::lock_guard lock(s.mutex);
        if (s.unanswered.count(id) || found != assemblies.end()) {
          admission = duplicate;
        } else if (s.unanswered.size() >= s.limits.unanswered_calls ||
                   s.unanswered_bytes + header.length > s.limits.unanswered_bytes) {
          admission = refused;
          s.unanswered.emplace(id, 0);
        } else {
          s.unanswered.emplace(id, std::size_t(header.length));
          s.unanswered_bytes += std::size_t(header.length);
        }
      }
      if (admission != take) {
        if (!in.skip(header.length)) break;
        // A duplicate is dropped: the page still waits for the first call of that id.
        if (admission == refused) s.on_call(self, id, "", std::nullopt, "Command " + too_many);
        continue;
      }
      Assembly a;
      std::string failure;
      std::optional<std::uint64_t> json_pieces, bytes;
      if (!read_call(in, header.length, a.name, a.args, a.members, json_pieces, bytes, failure)) break;
      if (json_pieces && failure.empty()) {
        a.members.insert(a.members.begin(), {std::string(), *json_pieces});
        a.json_first = true;
      }
      if (bytes && failure.empty()) {
        a.body_size = *bytes;
        a.members.emplace_back(std::string(), *bytes);  // one member: the body
      }
      if (a.members.empty() || !failure.empty()) {
        // Its pieces, if any, find no call and are skipped.
        std::optional<Payload> args;
        if (failure.empty()) args = Payload(std::move(a.args));
        s.on_call(self, id, std::move(a.name), std::move(args), std::move(failure));
        continue;
      }
      if (assemblies.size() - live() >= max_skipped) break;  // refused calls whose pieces never end
      const bool room = live() < max_assemblies;
      auto &kept = assemblies.emplace(id, std::move(a)).first->second;
      if (!room) {
        refuse(id, kept, "Command " + kept.name + " failed: too many calls with long texts at once (at most " +
                             std::to_string(max_assemblies) + ")");
        continue;
      }
      if (bytes) {
        kept.body.emplace();
        reserve_for_writing(*kept.body, std::size_t(kept.body_size));
      } else {
        reserve_for_writing(kept.text, std::size_t(kept.members.front().second));
      }
    }
  } catch (const std::exception &) {
    // Out of memory midway: where the next frame begins is not known.
  }
  close();
}

void ChannelEnd::write_answers() {
  auto self = shared_from_this();
  State &s = *state_;
  for (;;) {
    std::pair<std::uint32_t, std::string> next;
    {
      std::unique_lock lock(s.mutex);
      s.ready.wait(lock, [&] { return s.closed || !s.answers.empty(); });
      if (s.closed) return;
      next = std::move(s.answers.front());
      s.answers.pop_front();
    }
    std::uint8_t head[channel::header_size];
    channel::write_header({channel::kind_answer, next.first, next.second.size()}, head);
    iovec pieces[2] = {{head, sizeof head}, {next.second.data(), next.second.size()}};
    if (!channel::send_all(s.fd, pieces, 2)) break;
  }
  close();
}

}  // namespace quorvant::host
