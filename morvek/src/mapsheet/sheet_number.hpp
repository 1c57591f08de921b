// Map-sheet numbers of the national basic-scale topographic map series.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvek::mapsheet {

// The series scale used for a requested denominator: the smallest series
// denominator at or above it (500 … 1,000,000); nullopt when none fits.
std::optional<int32_t> series_scale(int32_t denominator);

// The sheet that holds (lon, lat) at a series scale, e.g. "J50" (1:1,000,000),
// "J50G015010" (1:10,000), "J50J01800109" (1:1,000). A point on a sheet edge belongs
// to the sheet north and east of it. nullopt outside 180°W ≤ lon < 180°E,
// 0° ≤ lat < 88°N, or for a scale that is not a series scale.
std::optional<std::string> sheet_number(int32_t series_denominator, double lon, double lat);

}  // namespace morvek::mapsheet
