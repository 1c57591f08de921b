// The map-scale, map-sheet and map-image entry points.
#include "morvek.h"

#include "boundary.hpp"
#include "mapsheet/map_image.hpp"
#include "mapsheet/scale.hpp"
#include "mapsheet/sheet_number.hpp"

namespace mm = morvek::mapsheet;

namespace {

// A drawing without positions gives 0 here rather than an error, because fitting_scale treats an
// empty extent as nothing to fit. Offsets that use up the sheet do throw.
double range_to_scale(const char *geojson, int32_t width, int32_t height, int32_t offset) {
  mm::Shapes shapes = mm::read_shapes(morvek::arg(geojson, "szGeoJson"));
  return mm::fitting_scale(mm::extent_of(shapes), width, height, offset);
}

// The requested scale is first mapped to a series scale, and the number is worked out from that
// one, not from nScale itself. Each lookup can come back empty, and each gets its own Failure text
// so the two cases can be told apart.
std::string sheet(int32_t scale, double lon, double lat) {
  auto series = mm::series_scale(scale);
  if (!series) throw morvek::Failure("no series scale at or above 1:" + std::to_string(scale));
  auto number = mm::sheet_number(*series, lon, lat);
  if (!number) throw morvek::Failure("position outside the sheet series");
  return *number;
}

// The result is true or nothing: a drawing that fails leaves by exception, so false never comes
// from here.
bool image(const char *geojson, int32_t width, int32_t height, int32_t offset, int32_t scale, const char *path,
           bool tiles, const char *tiles_path) {
  mm::Shapes shapes = mm::read_shapes(morvek::arg(geojson, "szGeoJson"));
  // A null tiles path becomes an empty string, since a std::string must not be built from a null
  // pointer. draw_map_image refuses the empty string only when tiles are wanted.
  mm::draw_map_image(shapes, {width, height, offset, scale, morvek::arg(path, "szPath"), tiles,
                              tiles_path ? std::string(tiles_path) : std::string()});
  return true;
}

}  // namespace

extern "C" {

double geometry_range_to_scale(const char *szGeoJson, int32_t nWidth, int32_t nHeight, int32_t nOffset) {
  return morvek::double_entry("geometry_range_to_scale", [&] { return range_to_scale(szGeoJson, nWidth, nHeight, nOffset); });
}

const char *coordinates_to_sheet_number_new(int32_t nScale, double dLongitude, double dLatitude) {
  return morvek::text_entry("coordinates_to_sheet_number_new", [&] { return sheet(nScale, dLongitude, dLatitude); });
}

bool geo_to_image(const char *szGeoJson, int32_t nWidth, int32_t nHeight, int32_t nOffset, int32_t nScale,
                  const char *szPath, bool nTile, const char *szTilesPath) {
  return morvek::bool_entry("geo_to_image", [&] {
    return image(szGeoJson, nWidth, nHeight, nOffset, nScale, szPath, nTile, szTilesPath);
  });
}

}  // extern "C"
