// GeoJSON text <-> GEOS geometries. Accepts a Geometry, a Feature or a
// FeatureCollection; writes FeatureCollections. Positions are 2D (a third value is
// dropped); polygon rings are closed when the input left them open; output rings follow
// the right-hand rule (exterior counter-clockwise, holes clockwise).
#pragma once

#include "geometry/coord_map.hpp"
#include "geometry/geos_handle.hpp"
#include "geometry/local_frame.hpp"

#include <nlohmann/json.hpp>

#include "quorvant/json_string.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace morvek::geo {

// Planar coordinates (metres) and lengths beyond these are refused before GEOS sees
// them: its overlays and buffers overflow near the largest double. Zone-prefixed
// Gauss-Krüger eastings reach 6e7 m; a quarter meridian is 1e7 m.
constexpr double kMaxCoordinate = 1e8;
constexpr double kMaxDistance = 1e7;

inline bool within_range(double v) { return v >= -kMaxCoordinate && v <= kMaxCoordinate; }

struct Item {
  Geom geom;                                           // null for a feature without geometry
  nlohmann::json properties = nlohmann::json::object();  // always an object
};

// Parses the text (nested at most kMaxJsonDepth levels) or throws Failure("<what>: ...").
nlohmann::json parse_json(const char *text, const char *what);

// Adds every position of the GeoJSON value to the extent (bad positions are left to
// read_items to report).
void add_extent(const nlohmann::json &geojson, Extent &extent);

// The features of the value in document order (a bare geometry is one item), with
// positions mapped by `map` when it is not null. Throws Failure("<what>: ..."), also for
// a position beyond kMaxCoordinate before or after mapping.
std::vector<Item> read_items(const Geos &geos, const nlohmann::json &geojson, const CoordMap *map,
                             const char *what);

// Output -------------------------------------------------------------------------------

void append_number(std::string &out, double v);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
inline void append_string(std::string &out, std::string_view s) { quorvant::append_json_string(out, s); }
// Positions [[x,y],...] of n points at xy (mapped already).
void append_positions(std::string &out, const double *xy, std::size_t n);
// Reverses the ring in place unless it runs counter-clockwise (ccw) / clockwise (!ccw).
void orient_ring(double *xy, std::size_t n, bool ccw);

// A GeoJSON geometry object (or null for a null/empty geometry), positions mapped by `map`.
void append_geometry(std::string &out, const Geos &geos, const GEOSGeometry *g, const CoordMap *map);

struct OutFeature {
  Geom geom;  // null or empty: "geometry": null
  nlohmann::json properties = nlohmann::json::object();
};

// A Feature: `properties` (the text of a JSON object), then the geometry mapped by `map`.
void append_feature(std::string &out, const Geos &geos, std::string_view properties, const GEOSGeometry *g,
                    const CoordMap *map);

// {"type":"FeatureCollection","features":[...]} of what `write(out, feature)` appends for
// each feature (one append_feature), followed by `extra_members` (text of further
// ,"name":value members, may be empty).
template <class Features, class Write>
std::string collection_of(const Features &features, Write write, std::string_view extra_members = {}) {
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
  bool first = true;
  for (const auto &f : features) {
    if (!first) out += ',';
    first = false;
    write(out, f);
  }
  out += ']';
  out += extra_members;
  out += '}';
  return out;
}

// collection_of the features, positions mapped by `map`.
std::string feature_collection(const Geos &geos, const std::vector<OutFeature> &features, const CoordMap *map,
                               const std::string &extra_members = std::string());

}  // namespace morvek::geo
