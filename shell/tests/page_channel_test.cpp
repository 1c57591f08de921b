// The shell's end of the page channel against what the page's process may send:
// whole calls, texts and JSON in pieces between other calls' frames, malformed and
// oversized frames, and more under way than the bounds allow.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "host/channel_end.hpp"
#include "host/page_channel.hpp"

namespace {

using nlohmann::json;
using quorvant::host::ChannelEnd;
namespace channel = quorvant::host::channel;

// One run of the handler given to ChannelEnd. At most one of args and body is set, and a refused
// call carries a failure text.
struct Seen {
  std::uint32_t id;
  std::string name;
  std::optional<json> args;
  std::string failure;
  std::optional<quorvant::Bytes> body;
};

// A channel end on one side of a socket pair; the test is the page's process on
// the other. Calls are recorded and, when `echo`, answered with their arguments.
class page_channel : public ::testing::Test {
 protected:
  // With echo off, accepted calls stay under way until the test answers them, which is how the
  // limits are reached. A test may call this again after TearDown to get a fresh channel.
  void start(ChannelEnd::Limits limits = {}, bool echo = true) {
    int ends[2];
    // A stream socket keeps no message boundaries, so the receiver can find frames only by the
    // lengths in their headers.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    page_ = ends[1];
    // The handler answers through the end it is given and leaves end_ alone, which the test itself
    // assigns and resets.
    end_ = ChannelEnd::start(
        ends[0],
        [this, echo](const std::shared_ptr<ChannelEnd> &end, std::uint32_t id, std::string name,
                     std::optional<quorvant::Payload> payload, std::string failure) {
          std::optional<json> args;
          std::optional<quorvant::Bytes> body;
          if (payload && std::holds_alternative<json>(*payload)) args = std::get<json>(*payload);
          if (payload && std::holds_alternative<quorvant::Bytes>(*payload)) body = std::get<quorvant::Bytes>(*payload);
          {
            // The lock covers only the queue. It is released before the waiting test is woken and
            // before the answer is written.
            std::lock_guard lock(mutex_);
            seen_.push_back({id, name, args, failure, body});
          }
          changed_.notify_all();
          // Refused calls are answered even with echo off, so a test can read the refusal while
          // accepted calls remain open. The value is the arguments, or the failure text when there
          // are none.
          if (echo || !failure.empty())
            end->answer(id, json{{"ok", failure.empty()}, {"value", args ? *args : json(failure)}}.dump());
        },
        limits);
  }
  // Some tests call this midway to restart. It does not empty seen_, so such a test must first
  // take every recorded call, or the next channel's checks would see the old ones.
  void TearDown() override {
    if (end_) end_->close();
    if (page_ >= 0) ::close(page_);
  }

  void send(std::uint32_t kind, std::uint32_t id, const std::string &body) {
    std::string frame = channel::header_text(kind, id, body.size()) + body;
    // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE
    // that would kill the test program.
    ASSERT_EQ(::send(page_, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
  }
  // Builds a call whose JSON travels in the same frame. Members declare the texts that follow in
  // later frames, each with a size hint that need not be right.
  static std::string call_body(const std::string &name, const std::string &args,
                               const std::vector<std::pair<std::string, std::uint64_t>> &members = {}) {
    std::vector<std::string_view> keys;
    std::vector<std::uint64_t> hints;
    for (auto &[key, hint] : members) keys.push_back(key), hints.push_back(hint);
    return channel::call_front(name, args.size(), keys, hints) + args;
  }
  void call(std::uint32_t id, const std::string &name, const std::string &args,
            const std::vector<std::pair<std::string, std::uint64_t>> &members = {}) {
    send(channel::kind_call, id, call_body(name, args, members));
  }
  void text(std::uint32_t id, const std::string &utf8, std::size_t piece = 1000) {
    // An empty text sends no piece at all, only the end frame.
    for (std::size_t at = 0; at < utf8.size(); at += piece) send(channel::kind_piece, id, utf8.substr(at, piece));
    send(channel::kind_end, id, "");
  }

  // The next call the end handed over, within a few seconds.
  Seen next() {
    std::unique_lock lock(mutex_);
    // On timeout the result has id 0, which no test uses for a call, so the caller's check fails
    // instead of hanging.
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !seen_.empty(); })) return {0, "none", {}, ""};
    Seen out = std::move(seen_.front());
    seen_.pop_front();
    return out;
  }
  // Call `id` was refused with `failure`, and the next call still goes through.
  void refused_then_goes_on(std::uint32_t id, const std::string &failure, std::uint32_t next_id) {
    // Takes two recorded calls but reads no answers. With echo on, two answer frames are left on
    // the socket, the refusal first.
    auto seen = next();
    EXPECT_EQ(seen.id, id);
    EXPECT_FALSE(seen.args);
    EXPECT_EQ(seen.failure, failure);
    call(next_id, "after", "{}");
    EXPECT_EQ(next().id, next_id);
  }
  bool nothing_more() {
    std::unique_lock lock(mutex_);
    // Waits the full 200 ms when it succeeds and leaves any call it finds in the queue.
    return !changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return !seen_.empty(); });
  }
  // The next answer frame's id and text; id 0 when none came or the channel ended.
  std::pair<std::uint32_t, std::string> answer() {
    char head[channel::header_size];
    if (!read_all(head, sizeof head)) return {0, ""};
    // The header comes first because its length says how many body bytes to read. A frame of any
    // kind but an answer counts as none.
    auto header = channel::read_header(reinterpret_cast<const std::uint8_t *>(head));
    std::string body(header.length, '\0');
    if (header.kind != channel::kind_answer || !read_all(body.data(), body.size())) return {0, ""};
    return {header.id, body};
  }
  bool ended() {
    pollfd p{page_, POLLIN, 0};
    char c;
    // Only end of stream makes recv return 0. An answer left unread would return a byte and fail
    // this check, so answers must be read, or never caused, before calling it.
    return ::poll(&p, 1, 5000) == 1 && ::recv(page_, &c, 1, MSG_DONTWAIT) == 0;
  }

  std::shared_ptr<ChannelEnd> end_;
  int page_ = -1;

 private:
  bool read_all(char *out, std::size_t n) {
    // One recv may return only part of what was asked for, so this loops until all n bytes are in.
    // The 10 seconds apply to each wait, not to the whole read.
    for (std::size_t at = 0; at < n;) {
      pollfd p{page_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return false;
      ssize_t got = ::recv(page_, out + at, n - at, 0);
      if (got <= 0) return false;
      at += std::size_t(got);
    }
    return true;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_; changed_ is notified after each push.
  std::deque<Seen> seen_;
};

TEST_F(page_channel, CallsArriveWholeAndAreAnsweredUnderTheirIds) {
  start();
  call(7, "plugin:path|basename", R"({"path":"/a/b.txt","n":[1,2]})");
  auto seen = next();
  EXPECT_EQ(seen.id, 7u);
  EXPECT_EQ(seen.name, "plugin:path|basename");
  ASSERT_TRUE(seen.args) << seen.failure;
  EXPECT_EQ(*seen.args, json::parse(R"({"path":"/a/b.txt","n":[1,2]})"));
  auto [id, text] = answer();
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(json::parse(text)["value"]["path"], "/a/b.txt");
  // A second answer for the same call, and one for a call never made, are dropped.
  end_->answer(7, "{}");
  end_->answer(99, "{}");
  call(8, "get_app_version", "{}");
  EXPECT_EQ(next().id, 8u);
  // Had either stray answer been written, its frame would be read here before that of call 8.
  EXPECT_EQ(answer().first, 8u);
}

TEST_F(page_channel, LongTextsAndJsonComeInPiecesBetweenOtherCalls) {
  start();
  const std::string han = "\xe6\xb1\x89\xe5\xad\x97\xf0\x9f\x8c\xb2";  // 汉字 and a pair
  std::string first(300000, 'a'), second;
  for (int i = 0; i < 20000; ++i) second += han;
  // The second text is 20000 times 10 bytes, 200000 in all, against a hint of 10.
  call(1, "write", R"({"keep":true})", {{"first", first.size()}, {"second", 10}});  // a hint too small is no fault
  send(channel::kind_piece, 1, first.substr(0, 100000));
  call(2, "small", "{}");  // another call between the pieces
  send(channel::kind_piece, 1, first.substr(100000));
  // The end frame closes the first text. Pieces carry only the call's id, so those that follow
  // belong to the next member in declared order.
  send(channel::kind_end, 1, "");
  // Seven bytes cover two three-byte characters and the first byte of the four-byte one, so UTF-8
  // can be checked only on the joined text.
  text(1, second, 7);  // pieces cut inside characters are joined first
  // The JSON itself in pieces, then a member.
  const std::string args = R"({"rows":[")" + std::string(5000, 'r') + R"("],"n":1})";
  // The marker stands where the JSON length would be, and the real size goes in the last argument.
  // The first text sent is then the JSON and the second is the member extra.
  send(channel::kind_call, 3,
       channel::call_front("rows", channel::json_in_pieces, {"extra"}, {3}, args.size()));
  text(3, args, 999);
  text(3, "xyz");

  // Calls are handed over as they complete, not as they start, so call 2 overtakes call 1.
  auto small = next();
  EXPECT_EQ(small.id, 2u);
  auto whole = next();
  ASSERT_EQ(whole.id, 1u);
  ASSERT_TRUE(whole.args) << whole.failure;
  EXPECT_EQ((*whole.args)["first"], first);
  EXPECT_EQ((*whole.args)["second"], second);
  EXPECT_EQ((*whole.args)["keep"], true);
  auto rows = next();
  ASSERT_EQ(rows.id, 3u);
  ASSERT_TRUE(rows.args) << rows.failure;
  EXPECT_EQ((*rows.args)["rows"][0].get<std::string>().size(), 5000u);
  EXPECT_EQ((*rows.args)["extra"], "xyz");
  EXPECT_EQ((*rows.args)["n"], 1);
}

TEST_F(page_channel, AByteBodyComesInPiecesAndMustBeAsLongAsDeclared) {
  start();
  std::string bytes(5 << 20, '\0');
  // Varying bytes make a lost or swapped piece show up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 3);
  auto body_call = [&](std::uint32_t id, std::uint64_t size) {
    send(channel::kind_call, id, channel::call_front("plugin:fs|write_file", channel::bytes_in_pieces, {}, {}, size));
  };
  body_call(1, bytes.size());
  text(1, bytes, channel::bytes_piece);
  auto seen = next();
  ASSERT_EQ(seen.id, 1u);
  ASSERT_TRUE(seen.body) << seen.failure;
  ASSERT_EQ(seen.body->size(), bytes.size());
  EXPECT_EQ(std::memcmp(seen.body->data(), bytes.data(), bytes.size()), 0);
  body_call(2, 0);  // an empty body
  // Even with zero bytes declared, the end frame is what completes the call.
  send(channel::kind_end, 2, "");
  seen = next();
  ASSERT_TRUE(seen.body) << seen.failure;
  EXPECT_TRUE(seen.body->empty());
  // Short of what it declared (a buffer given away midway), or longer: refused.
  body_call(3, 10);
  text(3, "12345");
  refused_then_goes_on(3, "Command plugin:fs|write_file received 5 of the 10 bytes it declared", 4);
  body_call(5, 4);
  // Pieces of three bytes pass the declared 4 with the second one. The rest of the text still
  // arrives and must not disturb call 6.
  text(5, "123456789", 3);
  refused_then_goes_on(5, "Command plugin:fs|write_file received more than the 4 bytes it declared", 6);
  // Past 1 GiB, or beside text members: refused from its front.
  body_call(7, (1024u << 20) + 1);
  refused_then_goes_on(7, "Command plugin:fs|write_file received arguments larger than 1024 MiB", 8);
  send(channel::kind_call, 9, channel::call_front("n", channel::bytes_in_pieces, {"t"}, {1}, 3));
  refused_then_goes_on(9, "Command n received a malformed call", 10);
}

TEST_F(page_channel, MalformedCallsAreAnsweredWithAFailureAndTheChannelGoesOn) {
  start();
  // Writes the front by hand so that its numbers can disagree with the body: a 4-byte name length,
  // the name, an 8-byte JSON length and a 4-byte member count. No keys or hints are added,
  // whatever the count says.
  auto front = [](std::string name, std::uint64_t json_size, std::uint32_t count) {
    std::string out;
    auto put = [&](auto v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); };
    put(std::uint32_t(name.size()));
    out += name;
    put(json_size);
    put(count);
    return out;
  };
  const std::string long_key(1025, 'k');
  const struct {
    const char *what;
    std::string body;
    // Sends the frames that the declared texts or JSON need before the fault can show. It is null
    // where the call frame alone is enough to refuse.
    std::function<void(std::uint32_t)> then;
    std::string failure;
  } cases[] = {
      {"not JSON", call_body("n", "{nope"), nullptr, "Command n received arguments that are not JSON"},
      {"nested too deep", call_body("n", std::string(600, '[') + std::string(600, ']')), nullptr,
       "Command n received arguments nested deeper than 512 levels"},
      {"texts beside an array", call_body("n", "[1]", {{"t", 1}}), [&](std::uint32_t id) { text(id, "x"); },
       "Command n received malformed text members"},
      {"a text that is not UTF-8", call_body("n", "{}", {{"t", 2}}), [&](std::uint32_t id) { text(id, "\xff\xfe"); },
       "Command n received malformed text members"},
      {"a key that is not UTF-8", call_body("n", "{}", {{"\xc3", 1}}), [&](std::uint32_t id) { text(id, "x"); },
       "Command n received malformed text members"},
      {"JSON in pieces that is not JSON", channel::call_front("n", channel::json_in_pieces, {}, {}, 3),
       [&](std::uint32_t id) { text(id, "{{{"); }, "Command n received arguments that are not JSON"},
      {"JSON over 64 MiB", front("n", (64u << 20) + 1, 0), nullptr, "Command n received arguments larger than 64 MiB"},
      {"texts over 60 MiB by their hints", call_body("n", "{}", {{"a", 40u << 20}, {"b", 40u << 20}}), nullptr,
       "Command n received arguments larger than 60 MiB"},
      {"a key over 1024 bytes", call_body("n", "{}", {{long_key, 1}}), nullptr, "Command n received malformed text members"},
      {"65 text members", front("n", 2, 65) + "{}", nullptr, "Command n received malformed text members"},
      {"no name", front("", 2, 0) + "{}", nullptr, "Command received a malformed call"},
      {"a name over 1024 bytes", front(std::string(1025, 'n'), 2, 0) + "{}", nullptr, "Command received a malformed call"},
      {"a JSON length beyond the body", front("n", 50, 0) + "{}", nullptr, "Command n received a malformed call"},
      {"bytes beyond the JSON", front("n", 2, 0) + "{}junk", nullptr, "Command n received a malformed call"},
      {"a body cut inside its front", std::string("\x01\x00", 2), nullptr, "Command received a malformed call"},
  };
  std::uint32_t id = 100;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses two ids: the first sends 101 and follows it with 102, the second sends 103
    // and 104.
    send(channel::kind_call, ++id, c.body);
    if (c.then) c.then(id);
    refused_then_goes_on(id, c.failure, id + 1);
    // Both answers are read in each round, or the next case would find them in place of its own.
    auto [answered, text] = answer();
    EXPECT_EQ(answered, id);
    EXPECT_EQ(json::parse(text)["value"], c.failure);
    EXPECT_EQ(answer().first, ++id);
  }
}

TEST_F(page_channel, AFrameThatCannotBeTrustedEndsTheChannel) {
  const struct {
    const char *what;
    std::uint32_t kind;
    std::string body;
  } cases[] = {
      {"a frame of no kind", 0x12345678, "x"},
      {"an answer from the page", channel::kind_answer, "{}"},
      {"an end with a body", channel::kind_end, "x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    start();
    // This call still waits for its text, so the bad frame arrives in the middle of a call. That
    // unfinished call must not be handed over when the channel ends.
    call(1, "n", "{}", {{"t", 1}});
    send(c.kind, 1, c.body);
    EXPECT_TRUE(ended());
    EXPECT_TRUE(nothing_more());
    TearDown();
    end_.reset();
    // The fixture runs TearDown again after the test. Without the reset it would close the same
    // descriptor number twice.
    page_ = -1;
  }
  // Lengths past every bound: refused from the header alone, before any body is read.
  for (auto [kind, length] : {std::pair{channel::kind_call, std::uint64_t(channel::max_call_body) + 1},
                              std::pair{channel::kind_piece, std::uint64_t(channel::max_piece) + 1},
                              std::pair{channel::kind_call, ~std::uint64_t(0)}}) {
    // Two lengths are one past their bound. The third is the largest 64-bit value, where adding
    // even a header's size would wrap round to a small number.
    start();
    std::string head = channel::header_text(kind, 1, length);
    ASSERT_EQ(::send(page_, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    EXPECT_TRUE(ended()) << length;
    TearDown();
    end_.reset();
    page_ = -1;
  }
}

TEST_F(page_channel, NoMoreIsHeldThanTheBoundsAllow) {
  // Calls under way: the third of two is refused until one is answered.
  start({2, 256u << 20}, false);
  // Limits are two calls and 256 MiB. Echo is off, so calls 1 and 2 keep both places.
  call(1, "a", "{}");
  call(2, "b", "{}");
  call(3, "c", "{}");
  EXPECT_EQ(next().id, 1u);
  EXPECT_EQ(next().id, 2u);
  auto refused = next();
  EXPECT_EQ(refused.id, 3u);
  EXPECT_EQ(refused.failure, "Command failed: too many calls under way (at most 2, with 256 MiB of arguments)");
  // The handler answers the refusal at once, while 1 and 2 still wait, so the first frame is for
  // call 3.
  EXPECT_EQ(answer().first, 3u);
  end_->answer(1, "{}");
  EXPECT_EQ(answer().first, 1u);
  call(4, "d", "{}");
  EXPECT_EQ(next().id, 4u);
  // A call of the same id as one still under way is dropped, unanswered.
  call(2, "again", "{}");
  // Calls 2 and 4 are still open here. A refusal would be recorded as a call, so silence shows
  // that the repeated id was dropped.
  EXPECT_TRUE(nothing_more());
  TearDown();

  // Bytes under way: pieces past the budget refuse their call; its other pieces are skipped.
  start({16, 4096}, false);
  call(1, "big", "{}", {{"t", 5000}});
  send(channel::kind_piece, 1, std::string(3000, 'x'));
  // 3000 and 2000 bytes make 5000, past the budget of 4096. The third piece and the end frame then
  // belong to a call already refused.
  send(channel::kind_piece, 1, std::string(2000, 'x'));
  send(channel::kind_piece, 1, std::string(2000, 'x'));
  send(channel::kind_end, 1, "");
  // The message gives whole MiB, so a budget of 4096 bytes reads as 0.
  refused_then_goes_on(1, "Command big failed: too many calls under way (at most 16, with 0 MiB of arguments)", 2);
  TearDown();

  // Calls whose texts are coming: a fifth at once is refused, the four complete; its
  // pieces, and those of calls never made, are skipped.
  start();
  // Each call declares one text and sends none yet, so all five would be waiting at the same time.
  for (std::uint32_t id = 1; id <= 5; ++id) call(id, "t" + std::to_string(id), "{}", {{"t", 1}});
  auto fifth = next();
  EXPECT_EQ(fifth.id, 5u);
  EXPECT_EQ(fifth.failure, "Command t5 failed: too many calls with long texts at once (at most 4)");
  text(77, "stray");
  // Texts go out from 5 down to 1. That of 5 is skipped, and the others complete their calls in
  // the order 4, 3, 2, 1, which the next loop expects.
  for (std::uint32_t id = 5; id >= 1; --id) text(id, std::to_string(id));
  for (std::uint32_t id = 4; id >= 1; --id) {
    auto seen = next();
    EXPECT_EQ(seen.id, id);
    ASSERT_TRUE(seen.args) << seen.failure;
    EXPECT_EQ((*seen.args)["t"], std::to_string(id));
  }
  EXPECT_TRUE(nothing_more());
}

TEST_F(page_channel, TextsPastTheirBoundAreRefusedAsTheyCome) {
  start();
  call(1, "long", "{}", {{"t", 1}});
  const std::string piece(channel::max_piece, 'x');
  // The hint said 1 byte, so only counting what arrives can catch this. The condition uses <= so
  // that the total sent ends above max_texts even when that is a multiple of the piece size.
  for (std::size_t sent = 0; sent <= channel::max_texts; sent += piece.size()) send(channel::kind_piece, 1, piece);
  send(channel::kind_end, 1, "");
  refused_then_goes_on(1, "Command long received arguments larger than 60 MiB", 2);
}

TEST_F(page_channel, AnswersAfterTheChannelClosedAreDropped) {
  start({}, false);
  call(1, "slow", "{}");
  // Waiting for the call first makes sure that it is under way, with echo off and no answer, when
  // the channel closes.
  EXPECT_EQ(next().id, 1u);
  end_->close();
  EXPECT_TRUE(end_->closed());
  end_->answer(1, "{}");  // nothing to write to, and no fault
  // Also shows that no answer was written, since its bytes would be read before the end of the
  // stream.
  EXPECT_TRUE(ended());
}

}  // namespace
