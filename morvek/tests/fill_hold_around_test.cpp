/*
 * Checks that fill_hold_around removes holes below an area limit and keeps the others, on planar
 * and on longitude/latitude input. The expected areas and ring counts follow from the sizes of the
 * squares.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

using namespace geotest;

namespace {

TEST(FillHoldAround, FillsHolesSmallerThanTheArea) {
  json holed = square(0, 0, 100, 100, {{10, 10, 20, 20}, {40, 40, 80, 80}});  // holes of 100 and 1600 m²
  struct {
    double limit;
    double area;
    // Rings count the outer one too. The limit is strict: at 100 the 100 m² hole stays (10000 -
    // 1700 = 8300), at 100.5 it is filled (8400). An infinite limit is valid and fills both.
    std::size_t rings;
  } cases[] = {{0, 8300, 3}, {100, 8300, 3}, {100.5, 8400, 2}, {500, 8400, 2}, {1e9, 10000, 1}, {INFINITY, 10000, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    json fc = result(fill_hold_around(holed.dump().c_str(), c.limit));
    expect_sound(fc);
    ASSERT_EQ(fc["features"].size(), 1u);
    EXPECT_NEAR(planar_area(fc["features"][0]["geometry"]), c.area, 1e-6);
    EXPECT_EQ(fc["features"][0]["geometry"]["coordinates"].size(), c.rings);
  }
}

TEST(FillHoldAround, EachPartOfAMultiPolygon) {
  json multi = {{"type", "MultiPolygon"},
                {"coordinates", {square(0, 0, 100, 100, {{10, 10, 20, 20}})["coordinates"],
                                 square(200, 0, 300, 100, {{210, 10, 290, 90}})["coordinates"]}}};
  json fc = result(fill_hold_around(multi.dump().c_str(), 1000));
  // The first part's 100 m² hole is filled and the second's 80 * 80 = 6400 m² hole stays.
  EXPECT_NEAR(planar_area(fc["features"][0]["geometry"]), 10000 + 10000 - 6400, 1e-6);
}

TEST(FillHoldAround, AreaLimitIsSquareMetresOnLongitudeLatitude) {
  // A 100 m square with a 10 m square hole, in longitude/latitude.
  json outer = square_lonlat(0, 0, 100, 100), hole = square_lonlat(40, 40, 50, 50);
  json coords = json::array({outer["coordinates"][0], hole["coordinates"][0]});
  json poly = {{"type", "Polygon"}, {"coordinates", coords}};
  // The limits 99 and 101 bracket the 100 m² hole. Measured in square degrees the hole would be
  // far below 99 and would wrongly be filled.
  json kept = result(fill_hold_around(poly.dump().c_str(), 99));
  json filled = result(fill_hold_around(poly.dump().c_str(), 101));
  EXPECT_EQ(kept["features"][0]["geometry"]["coordinates"].size(), 2u);
  EXPECT_EQ(filled["features"][0]["geometry"]["coordinates"].size(), 1u);
}

TEST(FillHoldAround, BadInputGivesEmptyText) {
  std::string p = square(0, 0, 100, 100).dump(), l = line({{0, 0}, {1, 1}}).dump();
  EXPECT_STREQ(fill_hold_around(p.c_str(), -1), "");
  // NaN needs its own case because it compares false with everything, so a test for negative
  // limits alone would let it through.
  EXPECT_STREQ(fill_hold_around(p.c_str(), NAN), "");
  EXPECT_STREQ(fill_hold_around(l.c_str(), 1), "");
  EXPECT_STREQ(fill_hold_around(collection({}).dump().c_str(), 1), "");
  // Valid JSON, but not a GeoJSON object.
  EXPECT_STREQ(fill_hold_around("null", 1), "");
}

}  // namespace
