// Drawing GeoJSON onto a PNG map image, optionally over local XYZ tiles.
#pragma once

#include "mapsheet/shapes.hpp"

#include <filesystem>
#include <string>

namespace morvek::mapsheet {

struct ImageRequest {
  int width;
  int height;
  int offset;       // blank margin in pixels on every side
  int scale;        // denominator at 96 dpi; 0 or less: the scale that fits the drawing
  std::filesystem::path png;
  bool tiles;
  std::string tiles_path;  // a folder of {z}/{x}/{y}.(png|webp), or a template with {z} {x} {y}
};

// Renders and writes the PNG (through a temporary file, renamed into place). Throws
// Failure for a bad request or when the file cannot be written.
void draw_map_image(const Shapes &shapes, const ImageRequest &request);

}  // namespace morvek::mapsheet
