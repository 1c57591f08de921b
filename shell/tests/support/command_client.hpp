// Calls a command the way the host does and waits for its one reply.
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/command_call.hpp"

namespace quorvant::test {

struct Reply {
  bool ok = false;
  std::string text;      // the reply value as sent
  nlohmann::json value;  // ... and parsed
  std::thread::id thread;
};

// A started call; get() waits for its reply (nothing after the timeout).
class PendingCall {
 public:
  explicit PendingCall(std::future<Reply> future) : future_(std::move(future)) {}
  std::optional<Reply> get(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    if (future_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }

 private:
  std::future<Reply> future_;
};

// Hands the call to invoke_handler; nothing when it is not a command. `answers`
// counts replies, to prove there is exactly one.
inline std::optional<PendingCall> start(std::string name, Payload payload,
                                        std::shared_ptr<std::atomic<int>> answers = nullptr) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  CommandCall call;
  call.name = std::move(name);
  call.payload = std::move(payload);
  call.reply = [](bool, nlohmann::json) { throw std::logic_error("answered without reply_text"); };
  call.reply_text = [promise, answers](bool ok, const JsonText &value) {
    if (answers && answers->fetch_add(1) > 0) return;
    Reply reply{ok, value.text, nlohmann::json::parse(value.text), std::this_thread::get_id()};
    promise->set_value(std::move(reply));
  };
  if (!invoke_handler(call)) return std::nullopt;
  return PendingCall(std::move(future));
}

// Calls and waits; a missing reply or an unknown name fails the calling test.
inline Reply call(std::string name, Payload payload = nlohmann::json::object()) {
  auto pending = start(name, std::move(payload));
  if (!pending) throw std::runtime_error("not a command: " + name);
  auto reply = pending->get();
  if (!reply) throw std::runtime_error("no reply from " + name);
  return *reply;
}

}  // namespace quorvant::test
