/*
 * Tests the two checks for parcel sets: overlaps between parcels and blanks between them. Each is
 * run as a report only and with fixing switched on, and a fixed set is often checked again to show
 * that nothing is left. The parcels are simple rectangles in metres, so the expected areas can be
 * worked out by hand.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

using namespace geotest;

namespace {

// The first two parcels overlap between x = 50 and x = 100, which is 50 by 100 or 5000 square
// metres; the third stands apart and must never be reported.
json three_parcels() {
  return collection({feature(square(0, 0, 100, 100), {{"XBH", 1}}), feature(square(50, 0, 150, 100), {{"XBH", 2}}),
                     feature(square(300, 0, 400, 100), {{"XBH", 3}})});
}

TEST(CheckAndFixOverlapped, ReportsOverlapsAboveTheThreshold) {
  struct {
    double threshold;
    bool fix;
    std::size_t overlaps;
    double second_area;
  } cases[] = {{0, false, 1, 10000}, {0, true, 1, 5000}, {4999, true, 1, 5000}, {5000, true, 0, 10000}, {6000, false, 0, 10000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.threshold);
    json out = result(check_and_fix_overlapped(three_parcels().dump().c_str(), c.fix, c.threshold));
    expect_sound(out);
    ASSERT_EQ(out["features"].size(), 3u);
    ASSERT_EQ(out["overlaps"]["features"].size(), c.overlaps);
    EXPECT_NEAR(planar_area(out["features"][0]["geometry"]), 10000, 1e-6);
    EXPECT_NEAR(planar_area(out["features"][1]["geometry"]), c.second_area, 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out["features"][i]["properties"]["XBH"], i + 1);
    if (c.overlaps) {
      const json &o = out["overlaps"]["features"][0];
      EXPECT_EQ(o["properties"]["first"], 0);
      EXPECT_EQ(o["properties"]["second"], 1);
      EXPECT_NEAR(o["properties"]["area"].get<double>(), 5000, 1e-6);
      EXPECT_NEAR(planar_area(o["geometry"]), 5000, 1e-6);
    }
  }
}

TEST(CheckAndFixOverlapped, FixedSetHasNoOverlapLeft) {
  // Together the three squares cover x = 0 to 150 at a height of 100, so 15000 must remain once
  // each place belongs to one parcel only.
  json set = collection({feature(square(0, 0, 100, 100)), feature(square(50, 0, 150, 100)), feature(square(25, 0, 125, 100)),
                         feature(nullptr, {{"note", "no geometry"}})});
  json fixed = result(check_and_fix_overlapped(set.dump().c_str(), true, 0));
  expect_sound(fixed);
  ASSERT_EQ(fixed["features"].size(), 4u);
  EXPECT_TRUE(fixed["features"][3]["geometry"].is_null());  // index alignment kept
  json again = result(check_and_fix_overlapped(fixed.dump().c_str(), false, 0));
  EXPECT_TRUE(again["overlaps"]["features"].empty());
  EXPECT_NEAR(total_planar_area(fixed), 15000, 1e-6);
}

TEST(CheckAndFixOverlapped, LongitudeLatitudeAreasAreSquareMetres) {
  // The squares share a strip of 10 m by 100 m, so the threshold is tried just below and just
  // above 1000.
  json set = collection({feature(square_lonlat(0, 0, 100, 100)), feature(square_lonlat(90, 0, 190, 100))});
  json small = result(check_and_fix_overlapped(set.dump().c_str(), false, 999));
  json large = result(check_and_fix_overlapped(set.dump().c_str(), false, 1001));
  ASSERT_EQ(small["overlaps"]["features"].size(), 1u);
  EXPECT_NEAR(small["overlaps"]["features"][0]["properties"]["area"].get<double>(), 1000, 0.5);
  EXPECT_TRUE(large["overlaps"]["features"].empty());
}

// Four parcels around a 100 m square that none of them covers.
json ring_of_parcels() {
  return collection({feature(square(0, 0, 100, 300)), feature(square(200, 0, 300, 300)), feature(square(100, 0, 200, 100)),
                     feature(square(100, 200, 200, 300))});
}

TEST(CheckAndFixBlank, FindsEnclosedBlanks) {
  json out = result(check_and_fix_blank(ring_of_parcels().dump().c_str(), false, 0, 0));
  expect_sound(out);
  ASSERT_EQ(out["blanks"]["features"].size(), 1u);
  const json &b = out["blanks"]["features"][0];
  // The open middle reaches from 100 to 200 in both directions, which gives 10000. A threshold of
  // exactly that size hides it, so here too the area must be larger.
  EXPECT_NEAR(b["properties"]["area"].get<double>(), 10000, 1e-6);
  EXPECT_EQ(b["properties"]["neighbours"], json::array({0, 1, 2, 3}));
  json small = result(check_and_fix_blank(ring_of_parcels().dump().c_str(), false, 10000, 0));
  EXPECT_TRUE(small["blanks"]["features"].empty());
}

TEST(CheckAndFixBlank, FillsBlanksIntoTheNeighbourWithTheLongestBorder) {
  // The blank touches parcels 0 and 1 along 150 m each and the other two along 100 m. The tie
  // between the longest borders goes to the lower index, so parcel 0 grows by 15000.
  json set = collection({feature(square(0, 0, 100, 300), {{"XBH", 1}}), feature(square(200, 0, 300, 300), {{"XBH", 2}}),
                         feature(square(100, 0, 200, 100)), feature(square(100, 250, 200, 300))});  // blank 100 x 150
  json out = result(check_and_fix_blank(set.dump().c_str(), true, 0, 0));
  expect_sound(out);
  ASSERT_EQ(out["blanks"]["features"].size(), 1u);
  EXPECT_EQ(out["blanks"]["features"][0]["properties"]["filledInto"], 0);
  EXPECT_NEAR(planar_area(out["features"][0]["geometry"]), 30000 + 15000, 1e-6);
  EXPECT_EQ(out["features"][0]["properties"]["XBH"], 1);
  json again = result(check_and_fix_blank(out.dump().c_str(), false, 0, 0));
  EXPECT_TRUE(again["blanks"]["features"].empty());
}

TEST(CheckAndFixBlank, ToleranceFindsOpenSlivers) {
  // The strip is open at both ends, so with tolerance 0 it is no blank. It counts once the
  // tolerance exceeds its width, as 1 does and 0.2 does not. Its area is 50, between the
  // thresholds 49 and 51.
  json set = collection({feature(square(0, 0, 100, 100)), feature(square(100.5, 0, 200, 100))});  // 0.5 m strip
  struct {
    double threshold, tolerance;
    std::size_t blanks;
  } cases[] = {{0, 0, 0}, {0, 0.2, 0}, {0, 1, 1}, {49, 1, 1}, {51, 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tolerance);
    json out = result(check_and_fix_blank(set.dump().c_str(), false, c.threshold, c.tolerance));
    ASSERT_EQ(out["blanks"]["features"].size(), c.blanks);
    if (c.blanks) EXPECT_NEAR(out["blanks"]["features"][0]["properties"]["area"].get<double>(), 50, 1e-6);
  }
  json fixed = result(check_and_fix_blank(set.dump().c_str(), true, 0, 1));
  expect_sound(fixed);
  // The parcels have 10000 and 9950 square metres, and the filled strip adds the missing 50.
  EXPECT_NEAR(total_planar_area(fixed), 20000, 1e-6);
  // The merge gives a single polygon only if the filled strip really joins the two parcels without
  // a gap.
  json merged = result(merge_multi_polygon(fixed.dump().c_str(), 0));
  EXPECT_EQ(merged["features"][0]["geometry"]["type"], "Polygon");
}

TEST(CheckAndFixBlank, ANotchOfOnePolygonIsNoBlank) {
  // The notch is 0.5 m wide, less than the tolerance of 1, but both of its sides belong to the
  // same polygon, so it must not be reported.
  json u = {{"type", "Polygon"},
            {"coordinates", {{{kX, kY}, {kX + 100, kY}, {kX + 100, kY + 100}, {kX + 50.5, kY + 100}, {kX + 50.5, kY + 50},
                              {kX + 50, kY + 50}, {kX + 50, kY + 100}, {kX, kY + 100}, {kX, kY}}}}};
  json out = result(check_and_fix_blank(collection({feature(u), feature(square(300, 0, 400, 100))}).dump().c_str(), true, 0, 1));
  EXPECT_TRUE(out["blanks"]["features"].empty());
}

TEST(CheckAndFix, EmptySetIsAnEmptyReport) {
  json out = result(check_and_fix_overlapped(collection({}).dump().c_str(), true, 0));
  EXPECT_TRUE(out["features"].empty());
  EXPECT_TRUE(out["overlaps"]["features"].empty());
  json blank = result(check_and_fix_blank(collection({}).dump().c_str(), true, 0, 1));
  EXPECT_TRUE(blank["blanks"]["features"].empty());
}

TEST(CheckAndFix, BadInputGivesEmptyText) {
  // The line is valid GeoJSON but no polygon, so both checks have to refuse it just like broken
  // text, negative limits or NaN.
  std::string set = three_parcels().dump(), l = line({{0, 0}, {1, 1}}).dump();
  EXPECT_STREQ(check_and_fix_overlapped("{]", false, 0), "");
  EXPECT_STREQ(check_and_fix_overlapped(l.c_str(), false, 0), "");
  EXPECT_STREQ(check_and_fix_overlapped(set.c_str(), false, -1), "");
  EXPECT_STREQ(check_and_fix_blank(set.c_str(), false, 0, -1), "");
  EXPECT_STREQ(check_and_fix_blank(set.c_str(), false, NAN, 0), "");
  EXPECT_STREQ(check_and_fix_blank(l.c_str(), false, 0, 0), "");
}

}  // namespace
