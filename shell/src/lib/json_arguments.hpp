// Call arguments read from JSON text, in place. The same values, types and
// failures as nlohmann::json::parse (strict JSON, a leading byte-order mark
// skipped, the last of duplicate keys kept, integers as signed/unsigned and
// floats as doubles), but linear in the text and without copying a string value
// byte by byte, so a page's multi-megabyte text argument costs one copy.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/json_encoding.hpp"

namespace quorvant {

enum class JsonRead { ok, not_json, too_deep };

// Parses `text` into `out`. Arrays and objects may nest `limit` deep; deeper text
// is refused before anything deeper is built. `out` is unspecified unless ok.
JsonRead read_json_arguments(std::string_view text, nlohmann::json &out, std::size_t limit = max_json_depth);

}  // namespace quorvant
