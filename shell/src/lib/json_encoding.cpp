/*
 * Turns command results into JSON reply text and checks or mends the bytes that text is made of.
 * Both double encoders share one shortest-form conversion and differ in what they do around it.
 * The two UTF-8 functions step through the input by the length utf8_sequence reports, where 0
 * marks an invalid sequence.
 */
#include "lib/json_encoding.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace quorvant {

std::string encode_text(std::string_view text) {
  // Written directly rather than through a JSON value: results can be tens of
  // megabytes of base64, and the text is already checked UTF-8.
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

std::string encode_flag(bool value) { return value ? "true" : "false"; }

namespace {

std::string shortest(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "null";  // cannot happen with 64 bytes
  return std::string(buffer, end);
}

}  // namespace

std::string encode_double(double value) {
  if (!std::isfinite(value)) return "null";
  return shortest(value);
}

std::string describe_float(double value) {
  std::string text = shortest(value);
  // to_chars writes 5.0 as 5, so the suffix goes on; inf and nan have neither mark and must stay
  // bare.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, i);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid text right behind a bad byte survives.
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, [[[ fails at the third bracket.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace quorvant
