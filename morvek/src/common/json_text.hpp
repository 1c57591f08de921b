// Every JSON text that crosses the C interface is parsed here, so no input can nest
// deeper than the recursive walks over parsed values (copies, dumps, readers) can go
// on the smallest stack a caller may give.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace morvek {

// GeoJSON needs about ten levels (a MultiPolygon's positions are four deep inside a
// Feature inside a FeatureCollection), nested GeometryCollections some forty.
constexpr int kMaxJsonDepth = 64;

// The parsed value, or a discarded value when the text is not JSON. Throws Failure
// ("<what>: nested deeper than 64 levels") before parsing anything deeper.
nlohmann::json parse_json_text(std::string_view text, const char *what);

}  // namespace morvek
