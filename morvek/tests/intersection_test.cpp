/*
 * Checks intersection by handing it two GeoJSON texts and measuring what comes back. Valid pairs
 * go through result and expect_sound before the feature count, type and size are compared, with
 * OGR doing the measuring in the table test. Bad pairs must give an empty string instead.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

using namespace geotest;

namespace {

TEST(Intersection, KeepsTheCommonPartOfTheLowerDimension) {
  struct {
    const char *name;
    json a, b;
    std::size_t features;
    const char *type;
    // Worked by hand: the overlap is 50 by 50, so 2500; the line is 120 long but only 100 lies
    // inside.
    double measure;  // area of polygons, length of lines
  } cases[] = {
      {"overlapping squares", square(0, 0, 100, 100), square(50, 50, 150, 150), 1, "Polygon", 2500},
      {"squares sharing an edge", square(0, 0, 100, 100), square(100, 0, 200, 100), 0, nullptr, 0},
      {"disjoint", square(0, 0, 100, 100), square(300, 0, 400, 100), 0, nullptr, 0},
      {"line through a square", square(0, 0, 100, 100), line({{-10, 50}, {110, 50}}), 1, "LineString", 100},
      {"collections on both sides",
       collection({feature(square(0, 0, 100, 100)), feature(square(100, 0, 200, 100))}),
       collection({feature(square(50, 0, 150, 100))}), 1, "Polygon", 10000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    json fc = result(intersection(c.a.dump().c_str(), c.b.dump().c_str()));
    expect_sound(fc);
    ASSERT_EQ(fc["features"].size(), c.features);
    // Empty cases carry a null type and have no first feature, so nothing below may run for them.
    if (!c.features) continue;
    const json &g = fc["features"][0]["geometry"];
    EXPECT_EQ(g["type"], c.type);
    OgrGeom og(g);
    double m = std::string(c.type) == "Polygon" ? OGR_G_Area(og.h) : OGR_G_Length(og.h);
    EXPECT_NEAR(m, c.measure, 1e-6);
  }
}

TEST(Intersection, LongitudeLatitudeStaysDegrees) {
  json fc = result(intersection(square_lonlat(0, 0, 100, 100).dump().c_str(), square_lonlat(50, 0, 150, 100).dump().c_str()));
  expect_sound(fc);
  EXPECT_NEAR(area_m2(fc["features"][0]["geometry"]), 5000, 0.5);
}

TEST(Intersection, BadInputGivesEmptyText) {
  std::string p = square(0, 0, 100, 100).dump(), empty = collection({}).dump();
  EXPECT_STREQ(intersection(p.c_str(), "{\"type\":\"Feature\"}"), "");
  // An empty collection counts as bad input, unlike two disjoint squares, which give a collection
  // without features.
  EXPECT_STREQ(intersection(p.c_str(), empty.c_str()), "");
  EXPECT_STREQ(intersection(p.c_str(), R"({"type":"FeatureCollection","features":[1]})"), "");
  EXPECT_STREQ(intersection(nullptr, nullptr), "");
  // Deeply nested collections are refused, not recursed into until the stack runs out.
  std::string deep = R"({"type":"Point","coordinates":[1,2]})";
  // Each pass wraps the previous text, leaving the point 5000 collections deep.
  for (int i = 0; i < 5000; ++i) deep = R"({"type":"GeometryCollection","geometries":[)" + deep + "]}";
  EXPECT_STREQ(intersection(p.c_str(), deep.c_str()), "");
}

}  // namespace
