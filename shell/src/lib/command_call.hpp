// One call of the page to the application's own commands, as the host hands it over.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvant {

using Bytes = std::vector<std::uint8_t>;

// What a call carries: normally one JSON value (an object of named arguments),
// or a raw byte body.
using Payload = std::variant<nlohmann::json, Bytes>;

// One reply value as JSON text ("false", "null", "\"text\"", "{...}"). Carried as
// text because records must keep their key order and doubles their shortest
// round-trip form, which nlohmann::json (sorted keys) cannot promise. Anything
// nlohmann::json accepts converts implicitly, so `reply(false, "message")` and
// `reply(true, some_json)` read as before; the receiving end takes `.text`.
struct JsonText {
  std::string text = "null";

  JsonText() = default;
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, JsonText> && std::constructible_from<nlohmann::json, T>)
  JsonText(T &&value)  // NOLINT(google-explicit-constructor): the point is to read as a JSON value
      : text(nlohmann::json(std::forward<T>(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {}

  // Text that already is one serialised JSON value.
  static JsonText serialized(std::string json_text) {
    JsonText value;
    value.text = std::move(json_text);
    return value;
  }
  static JsonText null() { return JsonText{}; }
};

// Settles the page's promise: ok = success value, !ok = failure value (may be null).
// Callable from any thread, exactly once; the host moves the answer to the main
// thread and drops it when the page has gone. `is_debug` and `is_android` are
// answered from inside invoke_handler, on the calling thread.
using Reply = std::function<void(bool ok, JsonText value)>;

struct CommandCall {
  std::string name;
  Payload payload;
  Reply reply;
};

// The application's command table. Called on the main thread once per call.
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
