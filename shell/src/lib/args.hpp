// Reading a command's arguments by key. Every reader answers either the value or
// the argument message that the call fails with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/command_call.hpp"

namespace quorvant {

// The kinds a key can take; its prefix usually tells which (sz, n, d, b).
enum class ArgKind : std::uint8_t { Text, Int32, Double, Flag };

// The value handed to a command body. A text views the call's payload.
using ArgValue = std::variant<std::string_view, std::int32_t, double, bool>;

struct ArgError {
  std::string message;  // "invalid args `key` for command `name`: reason"
};

template <class T>
using ArgRead = std::variant<T, ArgError>;

// Required readers: an absent key, null or an ill-typed value fails.
ArgRead<std::string_view> read_text(const Payload &args, std::string_view command, std::string_view key);
ArgRead<std::int32_t> read_int32(const Payload &args, std::string_view command, std::string_view key);
ArgRead<double> read_double(const Payload &args, std::string_view command, std::string_view key);
ArgRead<bool> read_flag(const Payload &args, std::string_view command, std::string_view key);

// Optional readers: an absent key or null gives no value (the caller's default).
ArgRead<std::optional<std::string_view>> read_text_opt(const Payload &args, std::string_view command,
                                                       std::string_view key);
ArgRead<std::optional<std::int32_t>> read_int32_opt(const Payload &args, std::string_view command,
                                                    std::string_view key);
ArgRead<std::optional<double>> read_double_opt(const Payload &args, std::string_view command,
                                               std::string_view key);
ArgRead<std::optional<bool>> read_flag_opt(const Payload &args, std::string_view command,
                                           std::string_view key);

// Any kind at once, for table-driven bodies: an optional key (fallback set) takes
// the fallback when absent or null.
ArgRead<ArgValue> read_arg(const Payload &args, std::string_view command, std::string_view key, ArgKind kind,
                           const std::optional<ArgValue> &fallback);

}  // namespace quorvant
