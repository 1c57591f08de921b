/*
 * Flattens a GeoJSON document into lists of points, lines and polygons and computes the box around
 * them. read_shapes parses the text and hands it to geometry, which recurses through features and
 * collections until it reaches coordinates, each checked by position. The first malformed part
 * throws Failure, so a caller gets a complete Shapes or none. Feature properties are not read.
 */
#include "mapsheet/shapes.hpp"

#include "boundary.hpp"
#include "common/json_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvek::mapsheet {
namespace {

using nlohmann::json;

// Values after the first two, such as a height, are ignored. The limits themselves are allowed, so
// 180 and 90 pass.
LonLat position(const json &p) {
  if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number())
    throw Failure("a GeoJSON position is not [lon, lat]");
  LonLat ll{p[0].get<double>(), p[1].get<double>()};
  if (!std::isfinite(ll.lon) || !std::isfinite(ll.lat) || std::fabs(ll.lon) > 180.0 || std::fabs(ll.lat) > 90.0)
    throw Failure("a GeoJSON position is outside WGS84 longitude/latitude");
  return ll;
}

// Returns a reference into g, which must therefore outlive its use.
const json &coordinates(const json &g) {
  auto it = g.find("coordinates");
  if (it == g.end() || !it->is_array()) throw Failure("a GeoJSON geometry has no coordinates array");
  return *it;
}

// An empty array is accepted and gives an empty path; no minimum number of positions is demanded.
Path path(const json &a) {
  if (!a.is_array()) throw Failure("a GeoJSON line or ring is not an array");
  Path p;
  p.reserve(a.size());
  for (const json &pos : a) p.push_back(position(pos));
  return p;
}

// Ring order is kept, and whether a ring closes on itself is not checked.
std::vector<Path> rings(const json &a) {
  if (!a.is_array()) throw Failure("a GeoJSON polygon is not an array of rings");
  std::vector<Path> r;
  for (const json &ring : a) r.push_back(path(ring));
  return r;
}

// Appends to out whatever g holds. A null adds nothing, which covers features without a location.
void geometry(const json &g, Shapes &out, int depth) {
  if (g.is_null()) return;
  // The tests run in this order because looking up a missing key with [] on a const json object is
  // undefined.
  if (!g.is_object() || !g.contains("type") || !g["type"].is_string()) throw Failure("not a GeoJSON object");
  // Bounds the recursion, and with it the stack. A Polygon in a Feature in a FeatureCollection
  // sits at depth 2.
  if (depth > 32) throw Failure("GeoJSON nested too deeply");
  const std::string type = g["type"].get<std::string>();
  if (type == "FeatureCollection") {
    auto it = g.find("features");
    if (it == g.end() || !it->is_array()) throw Failure("a FeatureCollection without features");
    for (const json &f : *it) geometry(f, out, depth + 1);
  } else if (type == "Feature") {
    // A Feature lacking this member is skipped quietly, whereas a collection lacking its array is
    // an error.
    auto it = g.find("geometry");
    if (it != g.end()) geometry(*it, out, depth + 1);
  } else if (type == "GeometryCollection") {
    auto it = g.find("geometries");
    if (it == g.end() || !it->is_array()) throw Failure("a GeometryCollection without geometries");
    for (const json &m : *it) geometry(m, out, depth + 1);
  } else if (type == "Point") {
    out.points.push_back(position(coordinates(g)));
  } else if (type == "MultiPoint") {
    for (const json &p : coordinates(g)) out.points.push_back(position(p));
  } else if (type == "LineString") {
    out.lines.push_back(path(coordinates(g)));
  } else if (type == "MultiLineString") {
    for (const json &l : coordinates(g)) out.lines.push_back(path(l));
  } else if (type == "Polygon") {
    out.polygons.push_back(rings(coordinates(g)));
  } else if (type == "MultiPolygon") {
    for (const json &p : coordinates(g)) out.polygons.push_back(rings(p));
  } else {
    throw Failure("unknown GeoJSON type " + type);
  }
}

}  // namespace

Shapes read_shapes(std::string_view text) {
  json doc = parse_json_text(text, "szGeoJson");
  if (doc.is_discarded()) throw Failure("not JSON");
  Shapes out;
  geometry(doc, out, 0);
  return out;
}

Extent extent_of(const Shapes &s) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first position replaces all four sides. Without positions
  // west stays above east, which fitting_scale and draw_map_image test for. The points (10, 50)
  // and (12, 48) give west 10, south 48, east 12, north 50.
  Extent e{inf, inf, -inf, -inf};
  auto add = [&](const LonLat &p) {
    e.west = std::min(e.west, p.lon);
    e.east = std::max(e.east, p.lon);
    e.south = std::min(e.south, p.lat);
    e.north = std::max(e.north, p.lat);
  };
  for (const auto &poly : s.polygons)
    for (const auto &ring : poly)
      for (const auto &p : ring) add(p);
  for (const auto &line : s.lines)
    for (const auto &p : line) add(p);
  for (const auto &p : s.points) add(p);
  return e;
}

}  // namespace morvek::mapsheet
