// coordinates_to_sheet_number_new, geometry_range_to_scale and geo_to_image.
#include "morvek.h"

#include "mapsheet/sheet_number.hpp"
#include "test_support.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <random>

namespace {

// Degrees from degrees, minutes and seconds.
constexpr double dms(double d, double m, double s) { return d + m / 60.0 + s / 3600.0; }

struct SheetCase {
  int32_t scale;
  double lon;
  double lat;
  const char *sheet;  // "" for out of range
};

// Worked by hand from the numbering formula of the 2012 standard for lon 114°33'45",
// lat 39°22'30" (1:1,000,000 sheet J50: row floor(39.375/4)+1 = 10 = J, column
// floor(114.5625/6)+31 = 50). Inside J50 the point is 3°22'30" = 12150" north of
// the sheet's south edge and 0°33'45" = 2025" east of its west edge; the row is
// (4°/Δφ) − floor(12150"/Δφ), the column floor(2025"/Δλ) + 1:
//   B 3°×2°          2 − floor(1.6875) = 1,        floor(0.1875)+1 = 1
//   C 1°30'×1°       4 − floor(3.375)  = 1,        floor(0.375)+1  = 1
//   D 30'×20'        12 − floor(10.125) = 2,       floor(1.125)+1  = 2
//   E 15'×10'        24 − floor(20.25) = 4,        floor(2.25)+1   = 3
//   F 7'30"×5'       48 − floor(40.5)  = 8,        floor(4.5)+1    = 5
//   G 3'45"×2'30"    96 − floor(81)    = 15,       floor(9)+1      = 10
//   H 1'52.5"×1'15"  192 − 162 = 30,               floor(18)+1     = 19
//   I 37.5"×25"      576 − 486 = 90,               floor(54)+1     = 55
//   J 18.75"×12.5"   1152 − 972 = 180,             floor(108)+1    = 109
//   K 9.375"×6.25"   2304 − 1944 = 360,            floor(216)+1    = 217
// From H on the point lies exactly on a sheet corner, so these rows also pin down
// that an edge belongs to the sheet north and east of it.
const SheetCase kWorked[] = {
    {1000000, dms(114, 33, 45), dms(39, 22, 30), "J50"},
    {500000, dms(114, 33, 45), dms(39, 22, 30), "J50B001001"},
    {250000, dms(114, 33, 45), dms(39, 22, 30), "J50C001001"},
    {100000, dms(114, 33, 45), dms(39, 22, 30), "J50D002002"},
    {50000, dms(114, 33, 45), dms(39, 22, 30), "J50E004003"},
    {25000, dms(114, 33, 45), dms(39, 22, 30), "J50F008005"},
    {10000, dms(114, 33, 45), dms(39, 22, 30), "J50G015010"},
    {5000, dms(114, 33, 45), dms(39, 22, 30), "J50H030019"},
    {2000, dms(114, 33, 45), dms(39, 22, 30), "J50I090055"},
    {1000, dms(114, 33, 45), dms(39, 22, 30), "J50J01800109"},
    {500, dms(114, 33, 45), dms(39, 22, 30), "J50K03600217"},
};

// Edges of 1:1,000,000 sheets: 40°N and 120°E are the south and west edges of K50
// and J51; the sheet's north-west corner row is 1, its south-east corner the last.
const SheetCase kEdges[] = {
    {1000000, 116.0, 40.0, "K50"},
    {500000, 116.0, 40.0, "K50B002001"},        // on the south edge: bottom row of K50
    {500000, 116.0, 39.9999999, "J50B001001"},  // just south: top row of J50
    {1000000, 120.0, 39.5, "J51"},
    {250000, 120.0, 39.5, "J51C001001"},        // on the west edge: first column of J51
    {250000, 119.9999999, 39.5, "J50C001004"},  // just west: last column of J50
    {10000, 114.0, 36.0, "J50G096001"},         // south-west corner of J50
    {500, 119.9999999, 39.9999999, "J50K00012304"},
    {1000000, 0.0, 0.0, "A31"},
    {1000000, -180.0, 0.0, "A01"},
    {1000000, 179.9999, 87.9999, "V60"},
    {1000000, 180.0, 40.0, ""},
    {1000000, 116.0, 88.0, ""},   // the polar caps are not in the series
    {1000000, 116.0, -0.001, ""},  // nor the southern hemisphere
    {1000000, NAN, 40.0, ""},
};

// Scales between series scales take the next series scale at or above them.
// Scales between series scales take the next series scale at or above them; the
// point is the south-west corner of K50 (bottom row, first column).
const SheetCase kScales[] = {
    {1, 114.0, 40.0, "K50K23040001"},
    {499, 114.0, 40.0, "K50K23040001"},
    {501, 114.0, 40.0, "K50J11520001"},
    {1500, 114.0, 40.0, "K50I576001"},
    {2500, 114.0, 40.0, "K50H192001"},
    {10001, 114.0, 40.0, "K50F048001"},
    {750000, 114.0, 40.0, "K50"},
    {1000001, 114.0, 40.0, ""},
    {0, 114.0, 40.0, ""},
    {-500, 114.0, 40.0, ""},
};

void PrintTo(const SheetCase &c, std::ostream *os) { *os << "1:" << c.scale << " " << c.lon << "," << c.lat; }

class SheetNumber : public ::testing::TestWithParam<SheetCase> {};

TEST_P(SheetNumber, MatchesTheTable) {
  const SheetCase &c = GetParam();
  EXPECT_STREQ(coordinates_to_sheet_number_new(c.scale, c.lon, c.lat), c.sheet)
      << "1:" << c.scale << " " << c.lon << " " << c.lat;
}

INSTANTIATE_TEST_SUITE_P(Worked, SheetNumber, ::testing::ValuesIn(kWorked));
INSTANTIATE_TEST_SUITE_P(Edges, SheetNumber, ::testing::ValuesIn(kEdges));
INSTANTIATE_TEST_SUITE_P(Scales, SheetNumber, ::testing::ValuesIn(kScales));

// Independent of the forward formula: decode each number back to its sheet's
// south-west corner and size and check the sheet holds the point.
TEST(SheetNumberProperty, EverySheetHoldsItsPoint) {
  struct Size {
    int32_t scale;
    double dlon, dlat;  // degrees
  } sizes[] = {{500000, 3, 2},           {250000, 1.5, 1},          {100000, 0.5, 1 / 3.0},
               {50000, 0.25, 1 / 6.0},  {25000, 0.125, 1 / 12.0},  {10000, 0.0625, 1 / 24.0},
               {5000, 0.03125, 1 / 48.0}, {2000, 0.03125 / 3, 1 / 144.0}, {1000, 0.03125 / 6, 1 / 288.0},
               {500, 0.03125 / 12, 1 / 576.0}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lon(73, 135), lat(3, 54);
  for (int i = 0; i < 2000; ++i) {
    const double x = lon(rng), y = lat(rng);
    for (const auto &s : sizes) {
      std::string n = coordinates_to_sheet_number_new(s.scale, x, y);
      const int digits = (n.size() - 4) / 2;
      ASSERT_TRUE(n.size() == 10 || n.size() == 12) << n;
      const int row1m = n[0] - 'A', col1m = std::stoi(n.substr(1, 2));
      const int r = std::stoi(n.substr(4, digits)), c = std::stoi(n.substr(4 + digits, digits));
      const int rows = static_cast<int>(std::lround(4 / s.dlat));
      const double west = (col1m - 31) * 6.0 + (c - 1) * s.dlon;
      const double south = row1m * 4.0 + (rows - r) * s.dlat;
      EXPECT_LE(west, x + 1e-9) << n;
      EXPECT_LT(x, west + s.dlon + 1e-9) << n;
      EXPECT_LE(south, y + 1e-9) << n;
      EXPECT_LT(y, south + s.dlat + 1e-9) << n;
    }
  }
}

// --- geometry_range_to_scale ---

// (1000 − 2·10) pixels at 96 dpi, in metres.
constexpr double kPaper = 980 * 0.0254 / 96;
// 0.01° along the equator of the WGS84 ellipsoid, and 0.01° of meridian from the
// equator (110,574.3 m per degree there).
const double kEquatorArc = 2 * M_PI * 6378137.0 / 360 * 0.01;
constexpr double kMeridianArc = 1105.743;

TEST(GeometryRangeToScale, FitsTheWiderDirection) {
  const char *east = R"({"type":"LineString","coordinates":[[0,0],[0.01,0]]})";
  EXPECT_NEAR(geometry_range_to_scale(east, 1000, 1000, 10), kEquatorArc / kPaper, 0.5);
  const char *north = R"({"type":"LineString","coordinates":[[0,0],[0,0.01]]})";
  EXPECT_NEAR(geometry_range_to_scale(north, 1000, 1000, 10), kMeridianArc / kPaper, 0.5);
  // The narrow side of the sheet decides: 980 px wide, 480 px high.
  EXPECT_NEAR(geometry_range_to_scale(north, 1000, 500, 10), kMeridianArc / (480 * 0.0254 / 96), 1.0);
}

TEST(GeometryRangeToScale, BoundaryPointsCountInTheExtent) {
  const std::string parcel =
      R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[0.005,0],[0.005,0.002],[0,0.002],[0,0]]]},"properties":{}})";
  const std::string far_point =
      R"({"type":"Feature","geometry":{"type":"Point","coordinates":[0.01,0.001]},"properties":{"markNumber":"J1"}})";
  const std::string alone = R"({"type":"FeatureCollection","features":[)" + parcel + "]}";
  const std::string with_point = R"({"type":"FeatureCollection","features":[)" + parcel + "," + far_point + "]}";
  EXPECT_NEAR(geometry_range_to_scale(alone.c_str(), 1000, 1000, 10), kEquatorArc / 2 / kPaper, 0.5);
  EXPECT_NEAR(geometry_range_to_scale(with_point.c_str(), 1000, 1000, 10), kEquatorArc / kPaper, 0.5);
  const std::string multi =
      R"({"type":"MultiPolygon","coordinates":[[[[0,0],[0.001,0],[0.001,0.001],[0,0]]],[[[0.009,0],[0.01,0],[0.01,0.001],[0.009,0]]]]})";
  EXPECT_NEAR(geometry_range_to_scale(multi.c_str(), 1000, 1000, 10), kEquatorArc / kPaper, 0.5);
}

TEST(GeometryRangeToScale, DegenerateGivesZeroAndBadInputNaN) {
  for (const char *degenerate :
       {R"({"type":"Point","coordinates":[116,40]})", R"({"type":"FeatureCollection","features":[]})",
        R"({"type":"Feature","geometry":null,"properties":{}})",
        R"({"type":"MultiPoint","coordinates":[[116,40],[116,40]]})"}) {
    EXPECT_EQ(geometry_range_to_scale(degenerate, 794, 1123, 10), 0.0) << degenerate;
  }
  for (const char *bad : {"", "not json", "[1,2]", R"({"type":"Circle","coordinates":[0,0]})",
                          R"({"type":"Point","coordinates":[200,40]})", R"({"type":"Point","coordinates":["a",1]})",
                          R"({"type":"Polygon","coordinates":[[[0,0],[1]]]})", R"({"type":"FeatureCollection"})"}) {
    EXPECT_TRUE(std::isnan(geometry_range_to_scale(bad, 794, 1123, 10))) << bad;
  }
  EXPECT_TRUE(std::isnan(geometry_range_to_scale(nullptr, 794, 1123, 10)));
  const char *line = R"({"type":"LineString","coordinates":[[0,0],[0.01,0]]})";
  EXPECT_TRUE(std::isnan(geometry_range_to_scale(line, 20, 1123, 10)));
  EXPECT_TRUE(std::isnan(geometry_range_to_scale(line, 794, 1123, -1)));
}

// --- geo_to_image ---

struct Png {
  cairo_surface_t *s;
  explicit Png(const std::filesystem::path &p) : s(cairo_image_surface_create_from_png(p.c_str())) {}
  ~Png() { cairo_surface_destroy(s); }
  bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(s); }
  int height() const { return cairo_image_surface_get_height(s); }
  // 0xRRGGBB of an opaque pixel.
  uint32_t at(int x, int y) const {
    const unsigned char *row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t *>(row)[x] & 0xFFFFFF;
  }
};

const char *kSquare =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[116.000,40.000],[116.002,40.000],[116.002,40.002],[116.000,40.002],[116.000,40.000]]]}},{"type":"Feature","properties":{"markNumber":"J1"},"geometry":{"type":"Point","coordinates":[116.000,40.002]}}]})";

TEST(GeoToImage, DrawsThePolygonAtTheSheetCentre) {
  morvek_test::TempDir dir("image");
  const auto png = dir / "sheet.png";
  ASSERT_TRUE(geo_to_image(kSquare, 400, 300, 10, 2000, png.c_str(), false, ""));
  Png img(png);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img.width(), 400);
  EXPECT_EQ(img.height(), 300);
  EXPECT_EQ(img.at(2, 2), 0xFFFFFFu);        // margin
  EXPECT_NE(img.at(200, 150), 0xFFFFFFu);    // inside the parcel: tinted
  // At 1:2000 a 0.002° side (≈170 m east-west at 40°N) is ≈ 322 px wide; its west
  // edge is ≈ 161 px left of the centre.
  bool edge = false;
  for (int x = 30; x < 50 && !edge; ++x) edge = img.at(x, 150) < 0x404040u;
  EXPECT_TRUE(edge);
  EXPECT_FALSE(std::filesystem::exists(dir / "sheet.png.part"));
}

TEST(GeoToImage, FitsTheDrawingWhenNoScaleIsGiven) {
  morvek_test::TempDir dir("image");
  const auto png = dir / "fit.png";
  ASSERT_TRUE(geo_to_image(kSquare, 300, 300, 20, 0, png.c_str(), false, ""));
  Png img(png);
  ASSERT_TRUE(img.ok());
  // The north-south side (≈222 m) fills the 260 pixels inside the margins; the
  // east-west side (≈170 m at 40°N) then spans ≈200 pixels around the centre.
  auto dark = [&](int x, int y) { return img.at(x, y) < 0x404040u; };
  bool top = false, west = false;
  for (int y = 17; y <= 23 && !top; ++y) top = dark(150, y);
  for (int x = 46; x <= 54 && !west; ++x) west = dark(x, 150);
  EXPECT_TRUE(top);
  EXPECT_TRUE(west);
}

TEST(GeoToImage, DrawsOverLocalTilesPngAndWebp) {
  morvek_test::TempDir dir("tiles");
  // One zoom-0 tile in each form; finer zoom levels are missing, so the drawing
  // falls back to it.
  std::filesystem::create_directories(dir / "png" / "0" / "0");
  cairo_surface_t *tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 256, 256);
  cairo_t *cr = cairo_create(tile);
  cairo_set_source_rgb(cr, 0, 0.5, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(tile, (dir / "png" / "0" / "0" / "0.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(tile);

  std::vector<uint8_t> blue(256 * 256 * 3);
  for (size_t i = 0; i < blue.size(); i += 3) blue[i + 2] = 255;
  uint8_t *webp = nullptr;
  size_t size = WebPEncodeLosslessRGB(blue.data(), 256, 256, 256 * 3, &webp);
  ASSERT_GT(size, 0u);
  std::filesystem::create_directories(dir / "webp" / "0" / "0");
  std::ofstream(dir / "webp" / "0" / "0" / "0.webp", std::ios::binary).write(reinterpret_cast<char *>(webp), size);
  WebPFree(webp);

  struct Case {
    std::string tiles;
    uint32_t background;
  } cases[] = {{(dir / "png").string(), 0x008000}, {(dir / "webp").string() + "/{z}/{x}/{y}.webp", 0x0000FF}};
  for (const auto &c : cases) {
    const auto png = dir / "over.png";
    ASSERT_TRUE(geo_to_image(kSquare, 200, 200, 0, 10000, png.c_str(), true, c.tiles.c_str())) << c.tiles;
    Png img(png);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img.at(3, 3), c.background) << c.tiles;
  }
}

TEST(GeoToImage, RefusesBadRequestsWithoutWriting) {
  morvek_test::TempDir dir("image");
  const std::string ok = (dir / "a.png").string();
  struct Case {
    const char *geojson;
    int w, h, offset;
    std::string path;
    bool tiles;
  } cases[] = {
      {"not json", 100, 100, 0, ok, false},
      {kSquare, 0, 100, 0, ok, false},
      {kSquare, 100, 100, 50, ok, false},
      {kSquare, 100, 100, 0, "relative.png", false},
      {kSquare, 100, 100, 0, (dir / "a.jpg").string(), false},
      {kSquare, 100, 100, 0, (dir / "missing" / "a.png").string(), false},
      {kSquare, 100, 100, 0, ok, true},  // tiles asked for without a tile folder
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(geo_to_image(c.geojson, c.w, c.h, c.offset, 1000, c.path.c_str(), c.tiles, "")) << c.path;
  }
  EXPECT_FALSE(geo_to_image(kSquare, 100, 100, 0, 1000, nullptr, false, ""));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
