// Shared helpers of the geometry and shapefile tests: GeoJSON builders and independent
// measurements (areas, validity) through OGR rather than the library's own code.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cpl_conv.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <string>

namespace geotest {

using nlohmann::json;

// Planar test coordinates lie outside the longitude/latitude range (metres as given).
constexpr double kX = 500000, kY = 2770000;

inline json ring(double x0, double y0, double x1, double y1) {
  return json::array({{kX + x0, kY + y0}, {kX + x1, kY + y0}, {kX + x1, kY + y1}, {kX + x0, kY + y1}, {kX + x0, kY + y0}});
}

// A planar square (offsets in metres from kX, kY), optionally with square holes.
inline json square(double x0, double y0, double x1, double y1, std::vector<std::array<double, 4>> holes = {}) {
  json rings = json::array({ring(x0, y0, x1, y1)});
  for (auto &h : holes) rings.push_back(ring(h[0], h[1], h[2], h[3]));
  return {{"type", "Polygon"}, {"coordinates", rings}};
}

inline json line(std::vector<std::array<double, 2>> pts) {
  json c = json::array();
  for (auto &p : pts) c.push_back({kX + p[0], kY + p[1]});
  return {{"type", "LineString"}, {"coordinates", c}};
}

inline json feature(json geometry, json properties = json::object()) {
  return {{"type", "Feature"}, {"properties", properties}, {"geometry", geometry}};
}

inline json collection(std::vector<json> features) {
  json fs = json::array();
  for (auto &f : features) fs.push_back(f);
  return {{"type", "FeatureCollection"}, {"features", fs}};
}

// The parsed result of an entry point, or a test failure when it returned "".
inline json result(const char *text) {
  EXPECT_NE(text, nullptr);
  if (!text || !*text) {
    ADD_FAILURE() << "entry point failed";
    return json();
  }
  return json::parse(text);
}

struct OgrGeom {
  OGRGeometryH h;
  explicit OgrGeom(const json &geometry) : h(OGR_G_CreateGeometryFromJson(geometry.dump().c_str())) {}
  ~OgrGeom() {
    if (h) OGR_G_DestroyGeometry(h);
  }
};

// Area of a geometry in its own units (planar coordinates).
inline double planar_area(const json &geometry) {
  OgrGeom g(geometry);
  return g.h ? OGR_G_Area(g.h) : NAN;
}

// Transforms g from WGS84 into CGCS2000 3-degree GK CM 102E, or back when !to_gk; true
// when it did.
inline bool transform_gk(OGRGeometryH g, bool to_gk) {
  OGRSpatialReferenceH wgs = OSRNewSpatialReference(nullptr), gk = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(wgs, 4326);
  OSRImportFromEPSG(gk, 4543);
  OSRSetAxisMappingStrategy(wgs, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(gk, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH ct = to_gk ? OCTNewCoordinateTransformation(wgs, gk) : OCTNewCoordinateTransformation(gk, wgs);
  const bool done = ct && OGR_G_Transform(g, ct) == OGRERR_NONE;
  OCTDestroyCoordinateTransformation(ct);
  OSRDestroySpatialReference(wgs);
  OSRDestroySpatialReference(gk);
  return done;
}

// Area in square metres of a WGS84 geometry, measured in CGCS2000 3-degree GK CM 102E.
inline double area_m2(const json &geometry) {
  OgrGeom g(geometry);
  if (!g.h) return NAN;
  return transform_gk(g.h, true) ? OGR_G_Area(g.h) : NAN;
}

// A square given in CGCS2000 GK CM 102E metres, as a WGS84 polygon.
inline json square_lonlat(double x0, double y0, double x1, double y1) {
  json planar = square(x0, y0, x1, y1);
  OgrGeom g(planar);
  transform_gk(g.h, false);
  char *text = OGR_G_ExportToJson(g.h);
  json out = json::parse(text);
  CPLFree(text);
  return out;
}

inline bool valid(const json &geometry) {
  OgrGeom g(geometry);
  return g.h && OGR_G_IsValid(g.h);
}

inline std::size_t positions(const json &coords) {
  if (coords.is_array() && coords.size() >= 2 && coords[0].is_number()) return 1;
  std::size_t n = 0;
  for (const auto &c : coords) n += positions(c);
  return n;
}

// Vertex count of a geometry (closing positions included).
inline std::size_t vertices(const json &geometry) { return positions(geometry["coordinates"]); }

inline double signed_ring_area(const json &ring) {
  double a = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    a += ring[i][0].get<double>() * ring[i + 1][1].get<double>() - ring[i + 1][0].get<double>() * ring[i][1].get<double>();
  return a / 2;
}

inline void expect_right_hand_rule(const json &polygon_coords) {
  for (std::size_t r = 0; r < polygon_coords.size(); ++r)
    EXPECT_EQ(signed_ring_area(polygon_coords[r]) > 0, r == 0) << "ring " << r << " runs the wrong way";
}

// Every output geometry is valid and every polygon ring follows the right-hand rule.
inline void expect_sound(const json &fc) {
  ASSERT_EQ(fc["type"], "FeatureCollection");
  for (const auto &f : fc["features"]) {
    const json &g = f["geometry"];
    if (g.is_null()) continue;
    EXPECT_TRUE(valid(g)) << g.dump();
    if (g["type"] == "Polygon") expect_right_hand_rule(g["coordinates"]);
    if (g["type"] == "MultiPolygon")
      for (const auto &p : g["coordinates"]) expect_right_hand_rule(p);
  }
}

inline double total_planar_area(const json &fc) {
  double a = 0;
  for (const auto &f : fc["features"])
    if (!f["geometry"].is_null()) a += planar_area(f["geometry"]);
  return a;
}

inline std::string fixture(const char *name) { return std::string(MORVEK_FIXTURES) + "/shp/" + name; }

}  // namespace geotest
