// One call of the page to the application's own commands, as the host hands it over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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
// thread and drops it when the page has gone.
using Reply = std::function<void(bool ok, nlohmann::json value)>;

struct CommandCall {
  std::string name;
  Payload payload;
  Reply reply;
};

// The application's command table. Called on the main thread once per call.
// Returns true when the name is one of the 31 commands (answered at once or a task
// started); false leaves the call unanswered for the host to fail as not found.
bool invoke_handler(CommandCall &call);

}  // namespace quorvant
