// The drawable content of a GeoJSON text: rings, lines and points in lon/lat.
#pragma once

#include <string_view>
#include <vector>

namespace morvek::mapsheet {

struct LonLat {
  double lon;
  double lat;
};
using Path = std::vector<LonLat>;

struct Shapes {
  std::vector<std::vector<Path>> polygons;  // outer ring first, then holes
  std::vector<Path> lines;
  std::vector<LonLat> points;

  bool empty() const { return polygons.empty() && lines.empty() && points.empty(); }
};

struct Extent {
  double west, south, east, north;
};

// Accepts a FeatureCollection, a Feature, a GeometryCollection or a bare geometry
// (Point, MultiPoint, LineString, MultiLineString, Polygon, MultiPolygon); features
// without geometry are skipped. Throws Failure for text that is not such GeoJSON or
// holds a position outside -180..180 / -90..90.
Shapes read_shapes(std::string_view geojson);

// The lon/lat box of every position; nullopt-like: west > east when there is none.
Extent extent_of(const Shapes &shapes);

}  // namespace morvek::mapsheet
