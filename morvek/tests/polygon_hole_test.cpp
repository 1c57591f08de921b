/*
 * Checks cutting polygons out of polygons and corridors along lines, against areas worked out by
 * hand. Inputs go in as JSON text, and the reply is parsed by result before its area, type or
 * rings are compared. Bad input must give empty text, whereas a cut that leaves nothing is a
 * success with no features.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

#include <cmath>

using namespace geotest;

namespace {

// Area of a regular polygon with n corners on a circle of radius r, as n triangles of r * r *
// sin(2π/n) / 2. For n = 20 and r = 5 this is about 77.25, against 78.54 for the true circle.
double inscribed(int n, double r) { return 0.5 * n * r * r * std::sin(2 * M_PI / n); }

struct HoleCase {
  const char *name;
  json polygon, holer;
  std::size_t features;
  double area;
  std::size_t rings;  // of the first feature's first polygon
};

TEST(PolygonHole, CutsTheSecondOutOfTheFirst) {
  // The bite takes a strip of 10 by 100 and leaves 9000. In the third row the old hole and the
  // cutter overlap and become one hole of 30 by 20, so 9400 is left with 2 rings, not 3.
  const HoleCase cases[] = {
      {"hole inside", square(0, 0, 100, 100), square(40, 40, 60, 60), 1, 9600, 2},
      {"bite off the edge", square(0, 0, 100, 100), square(90, -10, 110, 110), 1, 9000, 1},
      {"grow an existing hole", square(0, 0, 100, 100, {{40, 40, 60, 60}}), square(50, 40, 70, 60), 1, 9400, 2},
      {"disjoint cutter", square(0, 0, 100, 100), square(200, 0, 300, 100), 1, 10000, 1},
      {"cutter covers all", square(0, 0, 100, 100), square(-10, -10, 110, 110), 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    json fc = result(polygon_hole(c.polygon.dump().c_str(), c.holer.dump().c_str()));
    expect_sound(fc);
    ASSERT_EQ(fc["features"].size(), c.features);
    // With everything cut away the collection is empty, and there is no first feature to measure.
    if (!c.features) continue;
    EXPECT_NEAR(planar_area(fc["features"][0]["geometry"]), c.area, 1e-6);
    EXPECT_EQ(fc["features"][0]["geometry"]["coordinates"].size(), c.rings);
  }
}

TEST(PolygonHole, AttributesKeptOnlyWithAttributes) {
  json polys = collection({feature(square(0, 0, 100, 100), {{"XBH", 1}, {"DL", "乔木林地"}}),
                           feature(square(200, 0, 300, 100), {{"XBH", 2}})});
  // Each cutter lies in a different square, so both lose 400, and each result must keep the
  // attributes of its own square.
  json holer = collection({feature(square(40, 40, 60, 60)), feature(square(240, 40, 260, 60))});
  json plain = result(polygon_hole(polys.dump().c_str(), holer.dump().c_str()));
  json kept = result(polygon_hole_with_attributes(polys.dump().c_str(), holer.dump().c_str()));
  ASSERT_EQ(kept["features"].size(), 2u);
  EXPECT_EQ(kept["features"][0]["properties"]["DL"], "乔木林地");
  EXPECT_EQ(kept["features"][1]["properties"]["XBH"], 2);
  for (const auto &f : plain["features"]) EXPECT_EQ(f["properties"], json::object());
  EXPECT_NEAR(total_planar_area(kept), 2 * 9600, 1e-6);
}

struct CorridorCase {
  const char *name;
  json line;
  // The width is the full width, half on each side of the line. quad_segs counts the segments of a
  // quarter circle, so 5 gives the 20 corners used for the round ends.
  int width, quad_segs;  // quad_segs 0: square corridor
  double area;
  const char *type;
};

TEST(PolygonHoleLine, CutsACorridorOfTheGivenWidth) {
  // Square ends reach half a width past the line: 60 + 5 + 5 = 70 long. The two round ends
  // together make one 20-cornered disc. In the bent case the legs take 60 * 2 and the ends 2 * 2;
  // at the bend the overlap of the legs equals the outer corner that is filled in, so the two
  // cancel.
  const CorridorCase cases[] = {
      {"across, square", line({{50, -10}, {50, 110}}), 10, 0, 9000, "MultiPolygon"},
      {"inside, square ends", line({{50, 20}, {50, 80}}), 10, 0, 10000 - 10 * 70, "Polygon"},
      {"inside, round ends", line({{50, 20}, {50, 80}}), 10, 5, 10000 - 600 - inscribed(20, 5), "Polygon"},
      {"bent, square", line({{20, 50}, {50, 50}, {50, 80}}), 2, 0, 10000 - (60 * 2 + 2 * 2), "Polygon"},
  };
  json poly = square(0, 0, 100, 100);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = poly.dump(), l = c.line.dump();
    const char *text = c.quad_segs ? polygon_hole_line_round(p.c_str(), l.c_str(), c.width, c.quad_segs)
                                   : polygon_hole_line_square(p.c_str(), l.c_str(), c.width);
    json fc = result(text);
    expect_sound(fc);
    // The corridor across the square splits it in two, yet the halves stay together in one feature
    // as a MultiPolygon.
    ASSERT_EQ(fc["features"].size(), 1u);
    EXPECT_EQ(fc["features"][0]["geometry"]["type"], c.type);
    EXPECT_NEAR(planar_area(fc["features"][0]["geometry"]), c.area, 1e-6);
  }
}

TEST(PolygonHoleLine, WidthIsMetresOnLongitudeLatitude) {
  json sq = square_lonlat(0, 0, 100, 100);
  double mid = (sq["coordinates"][0][0][0].get<double>() + sq["coordinates"][0][1][0].get<double>()) / 2;
  // Runs 0.001 degrees, roughly 111 m, past the bottom and top edges, so the corridor cuts right
  // through.
  double y0 = sq["coordinates"][0][0][1].get<double>() - 0.001, y1 = sq["coordinates"][0][2][1].get<double>() + 0.001;
  json l = {{"type", "LineString"}, {"coordinates", {{mid, y0}, {mid, y1}}}};
  json fc = result(polygon_hole_line_square(sq.dump().c_str(), l.dump().c_str(), 10));
  expect_sound(fc);
  // A corridor 10 m wide and 100 m long leaves 9000 m². Read as degrees, the same width would
  // swallow the square.
  EXPECT_NEAR(area_m2(fc["features"][0]["geometry"]), 9000, 1);
}

TEST(PolygonHole, BadInputGivesEmptyText) {
  std::string p = square(0, 0, 100, 100).dump(), l = line({{0, 0}, {10, 10}}).dump(), empty = collection({}).dump();
  EXPECT_STREQ(polygon_hole(p.c_str(), "[]"), "");
  EXPECT_STREQ(polygon_hole(l.c_str(), p.c_str()), "");
  // A cutter collection without features is refused, unlike a cutter that merely misses the
  // polygon.
  EXPECT_STREQ(polygon_hole(p.c_str(), empty.c_str()), "");
  EXPECT_STREQ(polygon_hole_with_attributes(empty.c_str(), p.c_str()), "");
  EXPECT_STREQ(polygon_hole_line_square(p.c_str(), p.c_str(), 10), "");
  // The width must be above zero. The round form below also needs at least one segment per quarter
  // circle.
  EXPECT_STREQ(polygon_hole_line_square(p.c_str(), l.c_str(), 0), "");
  EXPECT_STREQ(polygon_hole_line_square(p.c_str(), l.c_str(), -5), "");
  EXPECT_STREQ(polygon_hole_line_round(p.c_str(), l.c_str(), 10, 0), "");
  EXPECT_STREQ(polygon_hole_line_round(l.c_str(), l.c_str(), 10, 5), "");
}

}  // namespace
