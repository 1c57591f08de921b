// How command results become reply text, and the small text checks they need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvant/json_string.hpp"  // utf8_sequence, append_json_string

namespace quorvant {

// A text result as a JSON string. The text must be valid UTF-8.
std::string encode_text(std::string_view text);

// A flag result: true or false.
std::string encode_flag(bool value);

// A double result: the shortest decimal text that reads back as the same double,
// or null when it is not finite.
std::string encode_double(double value);

// The shortest round-trip text of a finite double, always showing that it is a
// floating-point value ("5.0", "0.1", "1e+300"): used inside argument messages.
std::string describe_float(double value);

bool is_valid_utf8(std::string_view bytes);

// Arguments nest at most this deep; deeper values would exhaust the stack of
// whatever walks them recursively (copies, dumps).
inline constexpr std::size_t max_json_depth = 512;

// Whether JSON text nests its arrays and objects no deeper than `limit`. A linear
// scan that neither parses nor validates; run before parsing untrusted text.
bool json_depth_within(std::string_view text, std::size_t limit = max_json_depth);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace quorvant
