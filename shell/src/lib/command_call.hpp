// One call of the page to the application's own commands, as the host hands it over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvant {

using Bytes = std::vector<std::uint8_t>;

// What a call carries: normally one JSON value (an object of named arguments),
// or a raw byte body.
using Payload = std::variant<nlohmann::json, Bytes>;

// Settles the page's promise: ok = success value, !ok = failure value (may be null).
// Callable from any thread, exactly once; the host moves the answer to the main
// thread and drops it when the page has gone. `is_debug` and `is_android` are
// answered from inside invoke_handler, on the calling thread.
using Reply = std::function<void(bool ok, nlohmann::json value)>;

// One reply value as serialised JSON text ("false", "null", "\"text\"", "{...}").
// Records keep their key order and doubles their shortest round-trip form in it,
// which nlohmann::json (sorted keys) cannot carry.
struct JsonText {
  std::string text = "null";

  static JsonText of(const nlohmann::json &value) {
    return JsonText{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  static JsonText serialized(std::string json_text) { return JsonText{std::move(json_text)}; }
  static JsonText null() { return JsonText{}; }
};

// The same settlement with the value as text, under the same rules as Reply. When
// a call carries one, the application's commands answer through it instead of
// `reply`, so the page gets a record's keys in their order; with `reply` alone
// everything still works, but a record's keys arrive sorted.
using ReplyText = std::function<void(bool ok, const JsonText &value)>;

struct CommandCall {
  std::string name;
  Payload payload;
  Reply reply;
  ReplyText reply_text;  // optional; preferred over `reply` when set
};

// Answers through reply_text when the call has one, else through reply.
void settle(const CommandCall &call, bool ok, const JsonText &value);

// The application's command table. Called once per call, on the main thread or on
// a page channel's reading thread: it touches nothing but the name and the task
// runtime.
// Returns true when the name is one of the 31 commands (answered at once or a task
// started; the call has then been moved from); false leaves the call untouched and
// unanswered for the host to fail with not_found_message(call.name).
bool invoke_handler(CommandCall &call);

// The failure text of a call whose name is not a command.
inline std::string not_found_message(std::string_view name) {
  std::string text = "Command ";
  text.append(name);
  text += " not found";
  return text;
}

}  // namespace quorvant
