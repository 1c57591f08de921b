// The map scale that fits a geometry onto a sheet of pixels.
#pragma once

#include "mapsheet/shapes.hpp"

namespace morvek::mapsheet {

// Metres on paper per pixel at 96 dpi.
constexpr double kMetresPerPixel = 0.0254 / 96.0;

// Geodesic width (the wider of the south and north edges) and height of the box, in metres.
struct GroundSize {
  double width;
  double height;
};
GroundSize ground_size(const Extent &e);

// The scale denominator at which the box fills (width − 2·offset) × (height − 2·offset)
// pixels in its tighter direction; 0 for an empty or zero-size box. Throws Failure
// for a sheet without room inside the offsets.
double fitting_scale(const Extent &e, int width, int height, int offset);

}  // namespace morvek::mapsheet
