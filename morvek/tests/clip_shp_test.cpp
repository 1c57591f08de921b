/*
 * Runs clip_shp, join_polygon and merge_shp_file on shapefile fixtures and checks which features
 * come back, with which attributes and what area. Clip squares are given in metres and turned into
 * WGS84 text; the answer is parsed by result and measured in metres again by area_m2, so the
 * expected numbers can be worked out by hand. Bad input must come back as an empty string, while a
 * valid call that finds nothing gives an empty collection.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

#include <fstream>
#include <sstream>

using namespace geotest;

namespace {

// Gives the fixture's text unchanged. A file that cannot be opened yields an empty string, not an
// error.
std::string clip_center() {
  std::ifstream in(fixture("clip_center.geojson"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string clip_square(double x0, double y0, double x1, double y1) { return square_lonlat(x0, y0, x1, y1).dump(); }

TEST(ClipShp, ClipsEachFeatureAndKeepsItsAttributes) {
  // The temporary strings behind the c_str() calls live until the end of the full expression, so
  // they last through both the clip and the parse.
  json fc = result(clip_shp(fixture("parcels_gbk.shp").c_str(), clip_center().c_str(), false));
  expect_sound(fc);
  ASSERT_EQ(fc["features"].size(), 4u);
  // The first three parcels keep 2500 m² each. D has a hole, and the cut takes 400 m² of it out of
  // D's quarter: 2500 - 400 = 2100.
  double areas[] = {2500, 2500, 2500, 2100};
  const char *land[] = {"乔木林地", "灌木林地", "宜林地", "其他林地"};
  for (int i = 0; i < 4; ++i) {
    const json &f = fc["features"][i];
    EXPECT_EQ(f["properties"]["XBH"], i + 1);
    EXPECT_EQ(f["properties"]["DL"], land[i]);
    EXPECT_NEAR(area_m2(f["geometry"]), areas[i], 1e-3);
    // Closing positions count, so a square has 4 + 1 = 5 and the L has 6 + 1 = 7.
    EXPECT_EQ(vertices(f["geometry"]), i == 3 ? 7u : 5u);  // D's hole opens onto the cut: an L
  }
}

TEST(ClipShp, InvalidFeaturesDroppedOrRepaired) {
  struct {
    bool fix;
    std::size_t features;
    // Without fix the one feature in this window is dropped, yet the call still succeeds with an
    // empty collection. With fix it returns as parts that add up to 5000 m².
    double area;
  } cases[] = {{false, 0, 0}, {true, 1, 5000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fix);
    json fc = result(clip_shp(fixture("parcels_gbk.shp").c_str(), clip_square(290, -10, 410, 110).c_str(), c.fix));
    expect_sound(fc);
    ASSERT_EQ(fc["features"].size(), c.features);
    if (!c.features) continue;
    EXPECT_EQ(fc["features"][0]["properties"]["XBH"], 5);
    EXPECT_EQ(fc["features"][0]["geometry"]["type"], "MultiPolygon");
    EXPECT_NEAR(area_m2(fc["features"][0]["geometry"]), c.area, 1e-3);
  }
}

TEST(ClipShp, WholeFeaturesInsideTheClipperAreKeptAsTheyAre) {
  json fc = result(clip_shp(fixture("parcels_nocpg.shp").c_str(), clip_square(-100, -100, 600, 600).c_str(), true));
  expect_sound(fc);
  ASSERT_EQ(fc["features"].size(), 5u);
  EXPECT_EQ(fc["features"][3]["geometry"]["coordinates"].size(), 2u);  // the hole stays
  // The outer square of 10000 m² less the 1600 m² hole.
  EXPECT_NEAR(area_m2(fc["features"][3]["geometry"]), 8400, 1e-3);
  EXPECT_EQ(fc["features"][1]["properties"]["DL"], "灌木林地");
}

// Finding nothing is a success: result would record a failure if the text were empty.
TEST(ClipShp, ClipperAwayFromEveryFeatureGivesAnEmptyCollection) {
  json fc = result(clip_shp(fixture("parcels_gbk.shp").c_str(), clip_square(5000, 5000, 5100, 5100).c_str(), false));
  EXPECT_EQ(fc["type"], "FeatureCollection");
  EXPECT_TRUE(fc["features"].empty());
}

TEST(ClipShp, BadInputGivesEmptyText) {
  // The line is well-formed GeoJSON but encloses no area, so it cannot serve as a clipper.
  std::string c = clip_center(), l = R"({"type":"LineString","coordinates":[[102,25],[103,26]]})";
  EXPECT_STREQ(clip_shp(fixture("missing.shp").c_str(), c.c_str(), false), "");
  EXPECT_STREQ(clip_shp(fixture("noprj.shp").c_str(), c.c_str(), false), "");  // system unknown
  EXPECT_STREQ(clip_shp(fixture("parcels_gbk.shp").c_str(), "{\"type\":", false), "");
  EXPECT_STREQ(clip_shp(fixture("parcels_gbk.shp").c_str(), l.c_str(), false), "");
  EXPECT_STREQ(clip_shp(fixture("parcels_gbk.shp").c_str(), R"({"type":"FeatureCollection","features":[]})", false), "");
  EXPECT_STREQ(clip_shp(nullptr, c.c_str(), false), "");
}

// The drawn square covers the west half of parcel 1, which therefore adds only 10000 - 5000 = 5000
// m², while parcel 2 comes in whole. The three areas sum to 20000 m², exactly the 200 m by 100 m
// clip, so nothing is counted twice. Existing features come first in the output.
TEST(JoinPolygon, ClippedFeaturesJoinTheExistingSetWithoutOverlap) {
  json existing = collection({feature(square_lonlat(0, 0, 50, 100), {{"name", "drawn"}})});
  json fc = result(join_polygon(fixture("parcels_gbk.shp").c_str(), clip_square(0, 0, 200, 100).c_str(),
                                existing.dump().c_str(), false));
  expect_sound(fc);
  ASSERT_EQ(fc["features"].size(), 3u);
  EXPECT_EQ(fc["features"][0]["properties"]["name"], "drawn");
  EXPECT_NEAR(area_m2(fc["features"][0]["geometry"]), 5000, 1e-3);
  EXPECT_EQ(fc["features"][1]["properties"]["XBH"], 1);
  EXPECT_NEAR(area_m2(fc["features"][1]["geometry"]), 5000, 1e-2);
  EXPECT_EQ(fc["features"][2]["properties"]["XBH"], 2);
  EXPECT_NEAR(area_m2(fc["features"][2]["geometry"]), 10000, 1e-2);
}

// An empty collection is accepted as the existing set, although clip_shp refuses one as the
// clipper.
TEST(JoinPolygon, EmptyExistingSetGivesTheClippedFeatures) {
  json fc = result(join_polygon(fixture("parcels_gbk.shp").c_str(), clip_center().c_str(),
                                R"({"type":"FeatureCollection","features":[]})", false));
  ASSERT_EQ(fc["features"].size(), 4u);
}

TEST(JoinPolygon, BadInputGivesEmptyText) {
  std::string c = clip_center(), e = collection({}).dump();
  EXPECT_STREQ(join_polygon(fixture("roads.shp").c_str(), c.c_str(), e.c_str(), false), "");  // not polygons
  EXPECT_STREQ(join_polygon(fixture("parcels_gbk.shp").c_str(), c.c_str(), "oops", false), "");
  EXPECT_STREQ(join_polygon(fixture("parcels_gbk.shp").c_str(), c.c_str(),
                            R"({"type":"Point","coordinates":[102,25]})", false), "");
  EXPECT_STREQ(join_polygon(fixture("gone.shp").c_str(), c.c_str(), e.c_str(), true), "");
}

TEST(MergeShpFile, SecondFileFillsOnlyWhatTheFirstLeavesOpen) {
  // The clip covers 250 * 200 = 50000 m². The first file fills 38400 of it and the second adds
  // 10800, so 800 m² of D's hole stays open.
  std::string clip = clip_square(0, 0, 250, 200);
  struct {
    bool split;
    // Four parcels come from the first file. The second file's feature lies in two separate
    // pieces: one MultiPolygon makes 5 features, two Polygons make 6.
    std::size_t features;
  } cases[] = {{false, 5}, {true, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.split);
    json fc = result(merge_shp_file(fixture("parcels_gbk.shp").c_str(), fixture("second.shp").c_str(), clip.c_str(),
                                    false, c.split));
    expect_sound(fc);
    ASSERT_EQ(fc["features"].size(), c.features);
    double second = 0, total = 0;
    for (const auto &f : fc["features"]) {
      double a = area_m2(f["geometry"]);
      total += a;
      if (f["properties"]["XBH"] == 21) {
        // Summed because a split feature appears twice, each piece carrying the same XBH and DL.
        second += a;
        EXPECT_EQ(f["properties"]["DL"], "竹林地");
        EXPECT_EQ(f["geometry"]["type"], c.split ? "Polygon" : "MultiPolygon");
      }
    }
    EXPECT_NEAR(second, 10000 + 800, 0.05);  // east strip and the part of D's hole it covers
    EXPECT_NEAR(total, 4 * 10000 - 1600 + 10800, 0.1);
  }
}

TEST(MergeShpFile, BadInputGivesEmptyText) {
  std::string clip = clip_center();
  EXPECT_STREQ(merge_shp_file(fixture("parcels_gbk.shp").c_str(), fixture("missing.shp").c_str(), clip.c_str(), false, false), "");
  EXPECT_STREQ(merge_shp_file(fixture("parcels_gbk.shp").c_str(), fixture("roads.shp").c_str(), clip.c_str(), false, false), "");
  EXPECT_STREQ(merge_shp_file(fixture("parcels_gbk.shp").c_str(), fixture("second.shp").c_str(), "[]", false, false), "");
}

}  // namespace
