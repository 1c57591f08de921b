/*
 * Checks the GeoJSON that read_shp returns for small shapefile fixtures, given a path and the EPSG
 * code of the target system. The success tests turn the text into JSON through result and compare
 * attributes, vertices, areas and rings; the failure test compares the bare return with an empty
 * string, as there is nothing to parse. The fixtures differ in whether they state a text encoding
 * and a coordinate system, which decides what can be decoded or reprojected.
 */
#include "geo_test_support.hpp"
#include "morvek.h"
#include "shapefile/shapefile.hpp"

using namespace geotest;

namespace {

// Expected DL by record order; the last entry belongs to the polygon whose geometry is invalid.
const char *kLand[] = {"乔木林地", "灌木林地", "宜林地", "其他林地", "无效图斑"};

TEST(ReadShp, GbkAttributesAndWgs84Coordinates) {
  // The two files reach their text encoding by different routes and must still yield identical
  // attributes.
  for (const char *name : {"parcels_gbk.shp", "parcels_nocpg.shp"}) {
    SCOPED_TRACE(name);
    json fc = result(read_shp(fixture(name).c_str(), 4326));
    ASSERT_EQ(fc["features"].size(), 5u);
    EXPECT_FALSE(fc.contains("crs"));
    for (int i = 0; i < 5; ++i) {
      const json &f = fc["features"][i];
      // XBH counts from 1, the array from 0, so this also pins the record order.
      EXPECT_EQ(f["properties"]["XBH"], i + 1);
      EXPECT_EQ(f["properties"]["DL"], kLand[i]);
      EXPECT_EQ(f["properties"]["XIAN"], "禄劝彝族苗族自治县");
      EXPECT_TRUE(f["properties"]["MJ"].is_number_float() || f["properties"]["MJ"].is_number());
      const json &first = f["geometry"]["coordinates"][0][0];
      EXPECT_NEAR(first[0].get<double>(), 102.0, 0.01);
      EXPECT_NEAR(first[1].get<double>(), 25.03, 0.01);
    }
    // Square metres of the four valid parcels. 8400 is the polygon with two rings, so its hole
    // must be subtracted.
    double areas[] = {10000, 10000, 10000, 8400};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(area_m2(fc["features"][i]["geometry"]), areas[i], 1e-3);
      expect_right_hand_rule(fc["features"][i]["geometry"]["coordinates"]);
      EXPECT_TRUE(valid(fc["features"][i]["geometry"]));
    }
    EXPECT_FALSE(valid(fc["features"][4]["geometry"]));  // read as stored, not repaired
    EXPECT_EQ(fc["features"][3]["geometry"]["coordinates"].size(), 2u);
  }
}

TEST(ReadShp, EncodingOfADbfWithoutCodePage) {
  EXPECT_EQ(morvek::shp::dbf_encoding(fixture("parcels_nocpg.shp")), "CP936");
  EXPECT_EQ(morvek::shp::dbf_encoding(fixture("parcels_gbk.shp")), "");  // the .cpg decides
}

TEST(ReadShp, TargetCoordinateSystems) {
  json wgs = result(read_shp(fixture("parcels_gbk.shp").c_str(), 4326));
  // 4236 is EPSG's Hu Tzu Shan 1950, honoured as such and named in the output.
  json huts = result(read_shp(fixture("parcels_gbk.shp").c_str(), 4236));
  EXPECT_EQ(huts["crs"]["properties"]["name"], "urn:ogc:def:crs:EPSG::4236");
  // Another datum shifts the same point slightly, hence 0.05 here against 0.01 for WGS84.
  EXPECT_NEAR(huts["features"][0]["geometry"]["coordinates"][0][0][0].get<double>(), 102.0, 0.05);
  // The projection itself (the .prj's own system).
  json gk = result(read_shp(fixture("parcels_gbk.shp").c_str(), 4543));
  EXPECT_NEAR(gk["features"][0]["geometry"]["coordinates"][0][0][0].get<double>(), 500000, 1e-6);
  EXPECT_NEAR(planar_area(gk["features"][3]["geometry"]), 8400, 1e-6);
  // 0: coordinates as stored.
  json stored = result(read_shp(fixture("parcels_gbk.shp").c_str(), 0));
  // No transformation runs, so the comparison is exact. JSON integers and floats of equal value
  // compare equal.
  EXPECT_EQ(stored["features"][0]["geometry"]["coordinates"][0][0], json::array({500000, 2770000}));
  EXPECT_FALSE(stored.contains("crs"));
  EXPECT_EQ(wgs["features"].size(), huts["features"].size());
}

TEST(ReadShp, WithoutPrj) {
  // Longitude/latitude extent: taken as WGS84.
  json roads = result(read_shp(fixture("roads.shp").c_str(), 4326));
  ASSERT_EQ(roads["features"].size(), 1u);
  EXPECT_EQ(roads["features"][0]["geometry"]["type"], "LineString");
  EXPECT_EQ(roads["features"][0]["properties"]["NAME"], "road");
  EXPECT_EQ(roads["features"][0]["geometry"]["coordinates"][0], json::array({102.0, 25.0}));
  // Projected coordinates of an unknown system: left as stored.
  json raw = result(read_shp(fixture("noprj.shp").c_str(), 4326));
  // 500000 and 2770000 cannot be degrees, which end at 180 and 90, so the WGS84 guess does not
  // apply.
  EXPECT_EQ(raw["features"][0]["geometry"]["coordinates"][0][0], json::array({500000, 2770000}));
  json unnamed = result(read_shp(fixture("noprj.shp").c_str(), 4543));
  EXPECT_FALSE(unnamed.contains("crs"));  // not claimed: the system is unknown
}

TEST(ReadShp, BadInputGivesEmptyText) {
  // Paths that cannot be opened as a shapefile come first, then a good file with codes that name
  // no system.
  const std::pair<std::string, int> cases[] = {
      {fixture("missing.shp"), 4326},
      {fixture("parcels_gbk.dbf"), 4326},
      {fixture(""), 4326},
      {"", 4326},
      {"/vsicurl/http://127.0.0.1:9/x.shp", 4326},
      {fixture("parcels_gbk.shp"), 999999},
      {fixture("parcels_gbk.shp"), -4326},
  };
  for (const auto &[path, code] : cases) {
    SCOPED_TRACE(path + " " + std::to_string(code));
    EXPECT_STREQ(read_shp(path.c_str(), code), "");
  }
  // Null stays out of the table because a std::string cannot be built from it.
  EXPECT_STREQ(read_shp(nullptr, 4326), "");
}

}  // namespace
