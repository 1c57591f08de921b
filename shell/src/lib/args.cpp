/*
 * Looks up one named argument in a call's payload, checks its JSON type and returns either the
 * value or a finished error message. The typed readers are thin wrappers: they pass a kind to
 * read_required or read_optional, which find the key and hand the value to convert, and then
 * narrow the resulting variant to their own C++ type. Errors travel as return values through each
 * layer unchanged. Text results are views into the payload, so the payload must outlive them and
 * stay unmodified while they are used.
 */
#include "lib/args.hpp"

#include <limits>

#include "lib/json_encoding.hpp"

namespace quorvant {

namespace {

using nlohmann::json;

// Common frame of the error texts; the helpers below supply only the reason. Key "a" of command
// "c" with reason "r" gives "invalid args `a` for command `c`: r".
std::string message(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key);
  text += "` for command `";
  text.append(command);
  text += "`: ";
  text.append(reason);
  return text;
}

// The reason names the command and key again, so both appear twice in the full text: "invalid args
// `a` for command `c`: command c missing required key a".
ArgError missing(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason.append(command);
  reason += " missing required key ";
  reason.append(key);
  return {message(command, key, reason)};
}

// Used when the payload holds raw bytes, where no key can be looked up; optional readers fail with
// it too instead of taking their default.
ArgError bytes_payload(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason.append(command);
  reason += " expected a value for key ";
  reason.append(key);
  reason += " but the IPC call used a bytes payload";
  return {message(command, key, reason)};
}

std::string_view expected(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "a string";
    case ArgKind::Int32: return "i32";
    case ArgKind::Double: return "f64";
    case ArgKind::Flag: return "a boolean";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "";
}

// What the reader found, in the words of the mismatch descriptions.
std::string found(const json &value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + describe_float(value.get<double>()) + "`";
    // dump() adds quotes and escapes, so the text "5" is reported as string "5" and stays distinct
    // from integer `5`.
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

// For a value of the wrong JSON type. The number 5 given for a text key reads "invalid type:
// integer `5`, expected a string".
ArgError ill_typed(std::string_view command, std::string_view key, ArgKind kind, const json &value) {
  std::string reason = "invalid type: " + found(value) + ", expected ";
  reason.append(expected(kind));
  return {message(command, key, reason)};
}

// For a value of the right type that does not fit. 3000000000 for an Int32 key reads "invalid
// value: integer `3000000000`, expected i32".
ArgError out_of_range(std::string_view command, std::string_view key, ArgKind kind, const json &value) {
  std::string reason = "invalid value: " + found(value) + ", expected ";
  reason.append(expected(kind));
  return {message(command, key, reason)};
}

// Converts a present, non-null value of the key's kind.
ArgRead<ArgValue> convert(std::string_view command, std::string_view key, ArgKind kind, const json &value) {
  switch (kind) {
    case ArgKind::Text:
      // The view refers to the string inside the JSON value; get_ref avoids a copy, which would
      // die on return and leave the view dangling.
      if (value.is_string()) return ArgValue{std::string_view(value.get_ref<const std::string &>())};
      break;
    case ArgKind::Int32:
      // Only integers written without fraction or exponent: the reader keeps
      // 5.0 and 1e2 as floating point.
      if (value.is_number_integer()) {
        constexpr auto lo = std::numeric_limits<std::int32_t>::min();
        constexpr auto hi = std::numeric_limits<std::int32_t>::max();
        // is_number_integer is true for both signed and unsigned storage, so the unsigned case is
        // split off first. Reading a huge unsigned value as int64 could turn it negative and spoil
        // the range check.
        if (value.is_number_unsigned()) {
          const auto n = value.get<std::uint64_t>();
          if (n > static_cast<std::uint64_t>(hi)) return out_of_range(command, key, kind, value);
          return ArgValue{static_cast<std::int32_t>(n)};
        }
        const auto n = value.get<std::int64_t>();
        // Both bounds are inclusive: -2147483648 is accepted and -2147483649 is refused.
        if (n < lo || n > hi) return out_of_range(command, key, kind, value);
        return ArgValue{static_cast<std::int32_t>(n)};
      }
      break;
    case ArgKind::Double:
      // Integers are accepted for a double key, so 5 becomes 5.0. Magnitudes above 2^53 may be
      // rounded by the cast.
      if (value.is_number_unsigned()) return ArgValue{static_cast<double>(value.get<std::uint64_t>())};
      if (value.is_number_integer()) return ArgValue{static_cast<double>(value.get<std::int64_t>())};
      if (value.is_number_float()) return ArgValue{value.get<double>()};
      break;
    case ArgKind::Flag:
      if (value.is_boolean()) return ArgValue{value.get<bool>()};
      break;
  }
  // Each kind that finds no matching type breaks out to here. A null under a required key also
  // ends up here, as "invalid type: null".
  return ill_typed(command, key, kind, value);
}

// The key's value, or nullptr when the key is absent or the arguments are no
// object. Bytes are reported separately.
const json *lookup(const json &args, std::string_view key) {
  // With a payload such as null, each key counts as absent: required readers report it missing and
  // optional ones give no value.
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Unwraps the variant inside the result. T must be the alternative that convert produces for the
// kind that was read, otherwise std::get throws std::bad_variant_access; the public readers keep
// each T and ArgKind paired.
template <class T>
ArgRead<T> narrow(ArgRead<ArgValue> &&read) {
  if (auto *error = std::get_if<ArgError>(&read)) return std::move(*error);
  return std::get<T>(std::get<ArgValue>(read));
}

// The same for optional reads, with "no value" kept as an empty optional and not turned into an
// error. The pairing of T and kind applies here too.
template <class T>
ArgRead<std::optional<T>> narrow_opt(ArgRead<std::optional<ArgValue>> &&read) {
  if (auto *error = std::get_if<ArgError>(&read)) return std::move(*error);
  const auto &value = std::get<std::optional<ArgValue>>(read);
  if (!value) return std::optional<T>{};
  return std::optional<T>{std::get<T>(*value)};
}

// The order of the checks decides the message: byte payload first, then absent key, then type and
// range.
ArgRead<ArgValue> read_required(const Payload &args, std::string_view command, std::string_view key,
                                ArgKind kind) {
  const auto *object = std::get_if<json>(&args);
  if (!object) return bytes_payload(command, key);
  const json *value = lookup(*object, key);
  if (!value) return missing(command, key);
  return convert(command, key, kind, *value);
}

ArgRead<std::optional<ArgValue>> read_optional(const Payload &args, std::string_view command,
                                               std::string_view key, ArgKind kind) {
  const auto *object = std::get_if<json>(&args);
  if (!object) return bytes_payload(command, key);
  const json *value = lookup(*object, key);
  // Null has to be caught before convert, which would reject it as ill-typed. Only absent and null
  // count as "no value"; a present value of the wrong type still fails.
  if (!value || value->is_null()) return std::optional<ArgValue>{};
  auto read = convert(command, key, kind, *value);
  if (auto *error = std::get_if<ArgError>(&read)) return std::move(*error);
  return std::optional<ArgValue>{std::get<ArgValue>(read)};
}

}  // namespace

ArgRead<std::string_view> read_text(const Payload &args, std::string_view command, std::string_view key) {
  return narrow<std::string_view>(read_required(args, command, key, ArgKind::Text));
}
ArgRead<std::int32_t> read_int32(const Payload &args, std::string_view command, std::string_view key) {
  return narrow<std::int32_t>(read_required(args, command, key, ArgKind::Int32));
}
ArgRead<double> read_double(const Payload &args, std::string_view command, std::string_view key) {
  return narrow<double>(read_required(args, command, key, ArgKind::Double));
}
ArgRead<bool> read_flag(const Payload &args, std::string_view command, std::string_view key) {
  return narrow<bool>(read_required(args, command, key, ArgKind::Flag));
}

ArgRead<std::optional<std::string_view>> read_text_opt(const Payload &args, std::string_view command,
                                                       std::string_view key) {
  return narrow_opt<std::string_view>(read_optional(args, command, key, ArgKind::Text));
}
ArgRead<std::optional<std::int32_t>> read_int32_opt(const Payload &args, std::string_view command,
                                                    std::string_view key) {
  return narrow_opt<std::int32_t>(read_optional(args, command, key, ArgKind::Int32));
}
ArgRead<std::optional<double>> read_double_opt(const Payload &args, std::string_view command,
                                               std::string_view key) {
  return narrow_opt<double>(read_optional(args, command, key, ArgKind::Double));
}
ArgRead<std::optional<bool>> read_flag_opt(const Payload &args, std::string_view command,
                                           std::string_view key) {
  return narrow_opt<bool>(read_optional(args, command, key, ArgKind::Flag));
}

// The presence of a fallback is what makes the key optional. The fallback is returned as it
// stands, without a check against the kind, so the caller must supply one of the matching
// alternative.
ArgRead<ArgValue> read_arg(const Payload &args, std::string_view command, std::string_view key, ArgKind kind,
                           const std::optional<ArgValue> &fallback) {
  if (!fallback) return read_required(args, command, key, kind);
  auto read = read_optional(args, command, key, kind);
  if (auto *error = std::get_if<ArgError>(&read)) return std::move(*error);
  const auto &value = std::get<std::optional<ArgValue>>(read);
  return value ? *value : *fallback;
}

}  // namespace quorvant
