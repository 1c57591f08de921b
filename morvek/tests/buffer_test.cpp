/*
 * Tests buffer_square and buffer_round by comparing areas and vertex counts with values worked out
 * from plain geometry. Inputs are in metres around a base point or in degrees, and distances count
 * as metres in both cases.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

#include <cmath>

using namespace geotest;

namespace {

json point(double x, double y) { return {{"type", "Point"}, {"coordinates", {kX + x, kY + y}}}; }

// Area of a regular polygon of n corners inscribed in a circle of radius r.
double inscribed(int n, double r) { return 0.5 * n * r * r * std::sin(2 * M_PI / n); }

// One row of the table test: quad_segs picks the function to call, and area is the exact result
// expected.
struct BufferCase {
  const char *name;
  json input;
  double distance;
  int quad_segs;  // 0: square buffer
  double area;
  std::size_t vertices;  // 0: not checked
};

TEST(Buffer, SquareAndRoundBuffersInMetres) {
  // Expected values follow from the shape: a 100 m line buffered by 10 with square caps is 120 by
  // 20. Eight segments per quarter make 32 corners, and the repeated closing position makes 33
  // vertices.
  const BufferCase cases[] = {
      {"square around a point", point(0, 0), 10, 0, 400, 5},
      {"square-capped line", line({{0, 0}, {100, 0}}), 10, 0, 120 * 20, 0},
      {"mitred square", square(0, 0, 100, 100), 10, 0, 120 * 120, 5},
      {"shrunk square", square(0, 0, 100, 100), -10, 0, 80 * 80, 5},
      {"round point, 8 per quarter", point(0, 0), 10, 8, inscribed(32, 10), 33},
      {"round point, 2 per quarter", point(0, 0), 10, 2, inscribed(8, 10), 9},
      {"round line", line({{0, 0}, {100, 0}}), 10, 8, 100 * 20 + inscribed(32, 10), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = c.input.dump();
    const char *text = c.quad_segs ? buffer_round(in.c_str(), c.distance, c.quad_segs) : buffer_square(in.c_str(), c.distance);
    json fc = result(text);
    expect_sound(fc);
    ASSERT_EQ(fc["features"].size(), 1u);
    EXPECT_NEAR(planar_area(fc["features"][0]["geometry"]), c.area, 1e-6 * c.area);
    if (c.vertices) EXPECT_EQ(vertices(fc["features"][0]["geometry"]), c.vertices);
  }
}

TEST(Buffer, OneResultPerFeatureWithoutProperties) {
  // The third feature has no geometry and so yields no buffer: three go in, two come out.
  json fc_in = collection({feature(point(0, 0), {{"id", 1}}), feature(point(500, 0), {{"id", 2}}),
                           feature(nullptr, {{"id", 3}})});
  json fc = result(buffer_square(fc_in.dump().c_str(), 5));
  ASSERT_EQ(fc["features"].size(), 2u);
  for (const auto &f : fc["features"]) EXPECT_EQ(f["properties"], json::object());
}

TEST(Buffer, ShrinkingAwayLeavesNoFeature) {
  // Moving each side of a 100 m square inwards by 60 m would leave a width of 100 - 120, so
  // nothing remains.
  json fc = result(buffer_square(square(0, 0, 100, 100).dump().c_str(), -60));
  EXPECT_TRUE(fc["features"].empty());
}

TEST(Buffer, LongitudeLatitudeDistanceIsMetres) {
  json sq = square_lonlat(0, 0, 100, 100);
  json fc = result(buffer_square(sq.dump().c_str(), 10));
  expect_sound(fc);
  // The side grows from 100 m to 120 m, and 120 * 120 is 14400.
  EXPECT_NEAR(area_m2(fc["features"][0]["geometry"]), 14400, 2);
  json centre = {{"type", "Point"}, {"coordinates", {102.0, 25.0}}};
  json round = result(buffer_round(centre.dump().c_str(), 100, 16));
  // Sixteen segments per quarter give 64 corners and about 31365 square metres. The full circle
  // has about 31416, so a tolerance of 10 tells the two apart.
  EXPECT_NEAR(area_m2(round["features"][0]["geometry"]), inscribed(64, 100), 10);
  EXPECT_LT(round["features"][0]["geometry"]["coordinates"][0][0][0].get<double>(), 180.0);  // still degrees
}

// Covers broken JSON, an empty collection, distances that are not finite, segment counts out of
// range and coordinates that are not numbers.
TEST(Buffer, BadInputGivesEmptyText) {
  std::string p = point(0, 0).dump(), empty = collection({}).dump();
  EXPECT_STREQ(buffer_square("{", 1), "");
  EXPECT_STREQ(buffer_square(empty.c_str(), 1), "");
  EXPECT_STREQ(buffer_square(p.c_str(), NAN), "");
  EXPECT_STREQ(buffer_square(p.c_str(), INFINITY), "");
  EXPECT_STREQ(buffer_round(p.c_str(), 1, 0), "");
  EXPECT_STREQ(buffer_round(p.c_str(), 1, -3), "");
  EXPECT_STREQ(buffer_round(p.c_str(), 1, 1000000), "");
  EXPECT_STREQ(buffer_round(R"({"type":"Point","coordinates":["a","b"]})", 1, 8), "");
}

}  // namespace
