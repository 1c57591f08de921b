// The GeoJSON reader and writer under every geometry entry point.
#include "geometry/geojson.hpp"

#include <gtest/gtest.h>

using namespace morvek::geo;
using nlohmann::json;

namespace {

// Numbers must survive a round trip without needless digits: whole values carry no decimal point,
// negative zero loses its sign, and NaN becomes null because JSON has no such number.
TEST(GeoJsonIo, NumbersReadBackExactlyInPlainForm) {
  struct {
    double v;
    const char *text;
  } cases[] = {{500000, "500000"}, {-0.0, "0"}, {102.00099088163451, "102.00099088163451"}, {0.5, "0.5"},
               {1e-7, "1e-07"}, {NAN, "null"}, {2.5e20, "2.5e+20"}};
  for (const auto &c : cases) {
    std::string out;
    append_number(out, c.v);
    EXPECT_EQ(out, c.text);
  }
}

// Each byte that cannot be part of a valid sequence becomes one U+FFFD. In the GBK case both C7
// bytes lack a continuation byte and are replaced, but C4 BE happens to be valid UTF-8 and stays.
// The surrogate's three bytes give three replacements.
TEST(GeoJsonIo, StringsAreEscapedAndBrokenUtf8Replaced) {
  struct {
    std::string in, out;
  } cases[] = {{"乔木林地", "\"乔木林地\""},
               {"a\"b\\c\n", "\"a\\\"b\\\\c\\n\""},
               {std::string("\x01", 1), "\"\\u0001\""},
               {"\xC7\xC7\xC4\xBE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xC4\xBE\""},  // GBK 乔木 read as UTF-8
               {"ab\xC4", "\"ab\xEF\xBF\xBD\""},                                   // cut sequence
               {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}};                  // a surrogate
  for (const auto &c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
    // The parser also rejects malformed UTF-8, so a broken byte copied through would fail here.
    EXPECT_TRUE(json::accept(out));
  }
}

TEST(GeoJsonIo, ReadsEveryFormAndWritesTheRightHandRule) {
  // Declared first so that it is destroyed last, after the items and output features handled
  // through it.
  Geos geos;
  // Open ring, clockwise, with heights: closed, 2D, turned counter-clockwise on output.
  json input = json::parse(R"({"type":"Feature","properties":{"n":1},
    "geometry":{"type":"Polygon","coordinates":[[[0,0,5],[0,10,5],[10,10,5],[10,0,5]]]}})");
  auto items = read_items(geos, input, nullptr, "test");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].properties["n"], 1);
  std::vector<OutFeature> out(1);
  // Only the geometry is handed over; the properties stay behind in items.
  out[0].geom = std::move(items[0].geom);
  json fc = json::parse(feature_collection(geos, out, nullptr));
  // The input ring has a signed area of -100. Reversed and closed it has +100 and still starts at
  // [0,0].
  EXPECT_EQ(fc["features"][0]["geometry"]["coordinates"],
            json::parse("[[[0,0],[10,0],[10,10],[0,10],[0,0]]]"));

  // Each form must read as exactly one item: a MultiPoint is not split into its points, and a
  // Feature with null geometry still counts.
  const char *forms[] = {R"({"type":"Point","coordinates":[1,2]})",
                         R"({"type":"MultiPoint","coordinates":[[1,2],[3,4]]})",
                         R"({"type":"LineString","coordinates":[[1,2],[3,4]]})",
                         R"({"type":"MultiLineString","coordinates":[[[1,2],[3,4]]]})",
                         R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]]]})",
                         R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]})",
                         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":null,"geometry":null}]})"};
  for (const char *f : forms) {
    SCOPED_TRACE(f);
    auto got = read_items(geos, json::parse(f), nullptr, "test");
    ASSERT_EQ(got.size(), 1u);
    // Holds even where the input has null properties or, as a bare geometry, none at all.
    EXPECT_TRUE(got[0].properties.is_object());
  }
}

TEST(GeoJsonIo, MalformedInputNamesTheProblem) {
  Geos geos;
  struct {
    const char *text, *message;
  } cases[] = {
      {R"({"type":"Polygon"})", "test: missing \"coordinates\""},
      {R"({"coordinates":[]})", "test: missing \"type\""},
      {R"({"type":"Point","coordinates":[1]})", "test: bad position"},
      {R"({"type":"LineString","coordinates":[[1,2]]})", "test: a LineString needs two positions"},
      {R"({"type":"FeatureCollection","features":[{"type":"Point","coordinates":[1,2]}]})",
       "test: a member of \"features\" is not a Feature"},
  };
  for (const auto &c : cases) {
    try {
      // The texts are all well-formed JSON, so the exception comes from read_items and not from
      // the parse. Messages start with the caller's name, here "test".
      read_items(geos, json::parse(c.text), nullptr, "test");
      ADD_FAILURE() << c.text;
    } catch (const std::exception &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An array parses as JSON but is refused as a top-level value.
  EXPECT_THROW(parse_json("[1,2]", "test"), std::exception);
  EXPECT_THROW(parse_json("", "test"), std::exception);
}

}  // namespace
