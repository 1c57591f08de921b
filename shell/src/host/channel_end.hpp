// The shell's end of a page channel (see page_channel.hpp): a thread reads the
// page's calls, bounds and parses them, and hands each over whole; another writes
// the answers, from whatever thread they come, in the order they come. Neither
// touches the window's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/command_call.hpp"
#include "lib/json_arguments.hpp"

namespace quorvant::host {

// Failure texts of calls whose arguments could not be taken, shared by every way
// a call reaches the shell.
std::string too_large(const std::string &name, std::size_t limit);
std::optional<std::string> argument_failure(const std::string &name, JsonRead read);
std::string malformed_texts(const std::string &name);

class ChannelEnd : public std::enable_shared_from_this<ChannelEnd> {
 public:
  struct Limits {
    std::size_t unanswered_calls = 4096;
    // Of calls' bodies, while their answers are to come: room for the largest byte
    // body beside other calls.
    std::size_t unanswered_bytes = (1024u + 256u) << 20;
  };
  // One call, read whole: its arguments (JSON, or a byte body) when they could be
  // taken, else `failure`. Runs on the reading thread; the call must be answered
  // through `answer`, exactly once.
  using OnCall = std::function<void(const std::shared_ptr<ChannelEnd> &end, std::uint32_t id, std::string name,
                                    std::optional<Payload> args, std::string failure)>;

  // Takes `fd` (one end of a stream socket) and starts both threads.
  static std::shared_ptr<ChannelEnd> start(int fd, OnCall on_call, Limits limits);
  static std::shared_ptr<ChannelEnd> start(int fd, OnCall on_call) { return start(fd, std::move(on_call), Limits()); }
  ~ChannelEnd();
  ChannelEnd(const ChannelEnd &) = delete;
  ChannelEnd &operator=(const ChannelEnd &) = delete;

  // The answer text of call `id`; any thread. Once per call: a second answer, or
  // one for a call never made, is dropped, and so is any answer once it is closed.
  void answer(std::uint32_t id, std::string text);
  // Ends both threads; calls still running find their answers dropped.
  void close();
  bool closed() const;

 private:
  struct State;
  ChannelEnd(int fd, OnCall on_call, Limits limits);
  void read_calls();
  void write_answers();
  std::shared_ptr<State> state_;
};

}  // namespace quorvant::host
