/*
 * Checks polygon merging by area, geometry type and vertex counts instead of exact coordinates.
 * Inputs are built as JSON, dumped to text and handed to the merge functions; the text that comes
 * back is parsed by result before it is measured. A successful merge gives one feature even when
 * the parts stay apart, and input that cannot be merged gives empty text.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

using namespace geotest;

namespace {

struct MergeCase {
  const char *name;
  json a, b;
  double tolerance;
  const char *type;
  double area;
};

TEST(MergePolygon, UnitesBothInputsWithSnapping) {
  // In the 5 cm rows the second square is 99.95 wide, so left apart the two cover 10000 + 9995 =
  // 19995. With a tolerance of 0.1 the edges 0.05 apart meet, the strip between them is filled and
  // the area is 20000.
  const MergeCase cases[] = {
      {"adjacent squares", square(0, 0, 100, 100), square(100, 0, 200, 100), 1e-10, "Polygon", 20000},
      {"overlapping squares", square(0, 0, 100, 100), square(50, 0, 150, 100), 1e-10, "Polygon", 15000},
      {"disjoint squares", square(0, 0, 100, 100), square(300, 0, 400, 100), 1e-10, "MultiPolygon", 20000},
      {"5 cm gap, default tolerance", square(0, 0, 100, 100), square(100.05, 0, 200, 100), 1e-10, "MultiPolygon", 19995},
      {"5 cm gap snapped at 10 cm", square(0, 0, 100, 100), square(100.05, 0, 200, 100), 0.1, "Polygon", 20000},
      {"zero tolerance", square(0, 0, 100, 100), square(100, 0, 200, 100), 0, "Polygon", 20000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    json fc = result(merge_polygon(c.a.dump().c_str(), c.b.dump().c_str(), c.tolerance));
    expect_sound(fc);
    // Disjoint inputs still share one feature, as a MultiPolygon. The checks below index that
    // feature, so the test stops here if it is absent.
    ASSERT_EQ(fc["features"].size(), 1u);
    EXPECT_EQ(fc["features"][0]["geometry"]["type"], c.type);
    EXPECT_NEAR(planar_area(fc["features"][0]["geometry"]), c.area, 1e-6);
    EXPECT_EQ(fc["features"][0]["properties"], json::object());
  }
}

TEST(MergePolygon, AdjacentSquaresLoseTheSharedEdge) {
  json fc = result(merge_polygon(square(0, 0, 100, 100).dump().c_str(), square(100, 0, 200, 100).dump().c_str(), 1e-10));
  const json &g = fc["features"][0]["geometry"];
  EXPECT_EQ(g["coordinates"].size(), 1u);  // no hole, no inner edge
  // A closed ring repeats its first point, so the rectangle takes 5 positions, and the two old
  // corners make 7.
  EXPECT_LE(vertices(g), 7u);             // the rectangle, at most the two old corners kept on its sides
}

TEST(MergeMultiPolygon, UnitesEveryMember) {
  json row = collection({feature(square(0, 0, 100, 100)), feature(square(100, 0, 200, 100)), feature(square(200, 0, 300, 100))});
  // Each of the last two squares is 99.95 wide: 10000 + 9995 + 9995 = 29990 while the gaps stay
  // open, 30000 once both are snapped shut.
  json gappy = collection({feature(square(0, 0, 100, 100)), feature(square(100.05, 0, 200, 100)),
                           feature(square(200.05, 0, 300, 100))});
  struct {
    json input;
    double tolerance;
    const char *type;
    double area;
  } cases[] = {
      {row, 1e-10, "Polygon", 30000},
      {gappy, 1e-10, "MultiPolygon", 29990},
      {gappy, 0.1, "Polygon", 30000},
      {square(0, 0, 100, 100), 0, "Polygon", 10000},
  };
  for (const auto &c : cases) {
    json fc = result(merge_multi_polygon(c.input.dump().c_str(), c.tolerance));
    expect_sound(fc);
    ASSERT_EQ(fc["features"].size(), 1u);
    EXPECT_EQ(fc["features"][0]["geometry"]["type"], c.type);
    EXPECT_NEAR(planar_area(fc["features"][0]["geometry"]), c.area, 1e-6);
  }
}

// The ring's diagonals cross at the middle, which makes two triangles of 100 * 50 / 2 = 2500.
// Repaired they cover 5000, and the separate square brings the total to 15000.
TEST(MergePolygon, RepairsABowTieBeforeMerging) {
  json bowtie = {{"type", "Polygon"},
                 {"coordinates", {{{kX, kY}, {kX + 100, kY + 100}, {kX + 100, kY}, {kX, kY + 100}, {kX, kY}}}}};
  json fc = result(merge_polygon(bowtie.dump().c_str(), square(200, 0, 300, 100).dump().c_str(), 1e-10));
  expect_sound(fc);
  EXPECT_NEAR(planar_area(fc["features"][0]["geometry"]), 15000, 1e-6);
}

TEST(MergePolygon, BadInputGivesEmptyText) {
  std::string p = square(0, 0, 100, 100).dump(), l = line({{0, 0}, {10, 10}}).dump(), empty = collection({}).dump();
  EXPECT_STREQ(merge_polygon("nonsense", p.c_str(), 0), "");
  EXPECT_STREQ(merge_polygon(p.c_str(), l.c_str(), 0), "");
  EXPECT_STREQ(merge_polygon(p.c_str(), empty.c_str(), 0), "");
  // Both polygons are good here, so the tolerance alone causes the refusal: it must be finite and
  // not negative, while 0 is accepted.
  EXPECT_STREQ(merge_polygon(p.c_str(), p.c_str(), -1), "");
  EXPECT_STREQ(merge_polygon(p.c_str(), p.c_str(), NAN), "");
  EXPECT_STREQ(merge_polygon(p.c_str(), p.c_str(), INFINITY), "");
  EXPECT_STREQ(merge_multi_polygon(l.c_str(), 0), "");
  EXPECT_STREQ(merge_multi_polygon(empty.c_str(), 0), "");
  EXPECT_STREQ(merge_multi_polygon("", 0), "");
}

}  // namespace
