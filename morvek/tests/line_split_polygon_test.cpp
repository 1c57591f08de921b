/*
 * Checks line_split_polygon and its with_attributes variant by cutting squares whose pieces can be
 * worked out by hand. Results are parsed by result, then compared by piece count, area, vertex
 * count or properties. Inputs cover planar coordinates, longitude/latitude and texts that must be
 * refused with an empty string.
 */
#include "geo_test_support.hpp"
#include "morvek.h"

#include <algorithm>

using namespace geotest;

namespace {

// Sorting makes the comparison independent of the order in which the pieces are returned.
std::vector<double> areas(const json &fc) {
  std::vector<double> a;
  for (const auto &f : fc["features"]) a.push_back(planar_area(f["geometry"]));
  std::sort(a.begin(), a.end());
  return a;
}

struct SplitCase {
  const char *name;
  json line, polygons;
  // Must be listed in ascending order, because it is compared index by index with the sorted
  // output of areas().
  std::vector<double> areas;
};

TEST(LineSplitPolygon, CutsEachPolygonAlongTheLine) {
  json two_squares = {{"type", "MultiPolygon"},
                      {"coordinates", {square(0, 0, 100, 100)["coordinates"], square(200, 0, 300, 100)["coordinates"]}}};
  json cross = {{"type", "MultiLineString"},
                {"coordinates", {line({{50, -10}, {50, 110}})["coordinates"], line({{-10, 50}, {110, 50}})["coordinates"]}}};
  // A polygon the line does not fully cross comes back whole, as when the line stops at y = 50.
  // With the hole, 10000 - 400 = 9600 remains, and x = 50 halves both square and hole, giving 4800
  // on each side.
  const SplitCase cases[] = {
      {"straight cut", line({{40, -10}, {40, 110}}), square(0, 0, 100, 100), {4000, 6000}},
      {"line outside", line({{-50, -10}, {-50, 110}}), square(0, 0, 100, 100), {10000}},
      {"line ending inside", line({{50, -10}, {50, 50}}), square(0, 0, 100, 100), {10000}},
      {"through a hole", line({{50, -10}, {50, 110}}), square(0, 0, 100, 100, {{40, 40, 60, 60}}), {4800, 4800}},
      {"only the first of two", line({{50, -10}, {50, 110}}), two_squares, {5000, 5000, 10000}},
      {"two crossing lines", cross, square(0, 0, 100, 100), {2500, 2500, 2500, 2500}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    json fc = result(line_split_polygon(c.line.dump().c_str(), c.polygons.dump().c_str()));
    expect_sound(fc);
    auto got = areas(fc);
    // Stops the test on a wrong count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.areas.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.areas[i], 1e-6);
    for (const auto &f : fc["features"]) EXPECT_EQ(f["geometry"]["type"], "Polygon");
  }
}

TEST(LineSplitPolygon, PiecesOfAStraightCutAreRectangles) {
  json fc = result(line_split_polygon(line({{40, -10}, {40, 110}}).dump().c_str(), square(0, 0, 100, 100).dump().c_str()));
  ASSERT_EQ(fc["features"].size(), 2u);
  // Four corners plus the repeated closing point; a leftover extra vertex on a side would make it
  // six.
  for (const auto &f : fc["features"]) EXPECT_EQ(vertices(f["geometry"]), 5u);
}

TEST(LineSplitPolygon, PropertiesOnlyWithAttributes) {
  // The line at x = 50 crosses only the first square, so 7 should appear on two pieces and 8 on
  // one, three in all.
  json polys = collection({feature(square(0, 0, 100, 100), {{"XBH", 7}}), feature(square(200, 0, 300, 100), {{"XBH", 8}})});
  std::string l = line({{50, -10}, {50, 110}}).dump(), p = polys.dump();
  json plain = result(line_split_polygon(l.c_str(), p.c_str()));
  json kept = result(line_split_polygon_with_attributes(l.c_str(), p.c_str()));
  ASSERT_EQ(plain["features"].size(), 3u);
  ASSERT_EQ(kept["features"].size(), 3u);
  // Without attributes the properties are an empty object, not null or absent.
  for (const auto &f : plain["features"]) EXPECT_EQ(f["properties"], json::object());
  int sevens = 0, eights = 0;
  for (const auto &f : kept["features"]) (f["properties"]["XBH"] == 7 ? sevens : eights)++;
  EXPECT_EQ(sevens, 2);
  EXPECT_EQ(eights, 1);
}

TEST(LineSplitPolygon, LongitudeLatitudeInputIsSplitInMetres) {
  json sq = square_lonlat(0, 0, 100, 100);
  // A north-south line through the middle, in longitude/latitude.
  double mid = (sq["coordinates"][0][0][0].get<double>() + sq["coordinates"][0][1][0].get<double>()) / 2;
  // Corners 0 and 2 are opposite, so they give both ends of the latitude range. The extra 0.001
  // degrees, roughly 111 m, carries the line past both edges; ending inside would leave the square
  // whole.
  double y0 = sq["coordinates"][0][0][1].get<double>() - 0.001, y1 = sq["coordinates"][0][2][1].get<double>() + 0.001;
  json l = {{"type", "LineString"}, {"coordinates", {{mid, y0}, {mid, y1}}}};
  json fc = result(line_split_polygon(l.dump().c_str(), sq.dump().c_str()));
  expect_sound(fc);
  ASSERT_EQ(fc["features"].size(), 2u);
  for (const auto &f : fc["features"]) EXPECT_NEAR(area_m2(f["geometry"]), 5000, 1.0);
}

TEST(LineSplitPolygon, BadInputGivesEmptyText) {
  std::string l = line({{50, -10}, {50, 110}}).dump(), p = square(0, 0, 100, 100).dump();
  std::string point = json({{"type", "Point"}, {"coordinates", {kX, kY}}}).dump();
  std::string empty = collection({}).dump();
  // Either argument alone is enough to spoil the call: broken JSON, the wrong geometry type, an
  // empty collection, a ring of two points or an unknown type.
  const std::pair<std::string, std::string> cases[] = {
      {"{not json", p}, {l, "[1,2]"}, {p, p} /* a polygon as the line */, {l, point}, {empty, p}, {l, empty},
      {l, R"({"type":"Polygon","coordinates":[[[0,0],[1,1]]]})"}, {l, R"({"type":"Circle","coordinates":[]})"}};
  for (const auto &[a, b] : cases) {
    SCOPED_TRACE(a + " | " + b);
    EXPECT_STREQ(line_split_polygon(a.c_str(), b.c_str()), "");
    EXPECT_STREQ(line_split_polygon_with_attributes(a.c_str(), b.c_str()), "");
  }
  EXPECT_STREQ(line_split_polygon(nullptr, p.c_str()), "");
}

}  // namespace
