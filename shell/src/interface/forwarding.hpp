// The commands that forward to the native library's entry point of the same name:
// one table of rows (keys in C order with kind and default, result kind) and one
// body that runs any row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/args.hpp"
#include "lib/command_call.hpp"

namespace quorvant {

enum class ResultKind : std::uint8_t { Text, Flag, Double, None };

struct ForwardingKey {
  std::string_view name;
  ArgKind kind;
  std::optional<ArgValue> fallback;  // set for an optional key
};

// An argument as it crosses the C boundary; a text is its own NUL-terminated copy.
using CArg = std::variant<std::string, std::int32_t, double, bool>;

// Calls the entry point with the arguments in C order and encodes its result as
// reply text; nothing when a text result is null or not UTF-8.
using EntryCall = std::optional<std::string> (*)(void *entry, std::span<const CArg> args);

struct ForwardingCommand {
  std::string_view name;  // also the entry point's name
  std::vector<ForwardingKey> keys;
  ResultKind result;
  EntryCall call;
};

// The 27 rows, in the order of the command table.
std::span<const ForwardingCommand> forwarding_commands();

struct Answer {
  bool ok;
  JsonText value;
};

// Reads the row's keys in order, then loads the library (first call only), looks
// the entry up, converts the texts, calls it and encodes the result. An argument
// fails with its message; everything after the reading fails with null.
Answer run_forwarding(const ForwardingCommand &command, const Payload &args);

}  // namespace quorvant
