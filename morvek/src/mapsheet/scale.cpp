/*
 * Works out a scale by dividing the ground size of a box, measured along WGS84 geodesics, by the
 * paper left inside the offsets.
 */
#include "mapsheet/scale.hpp"

#include "boundary.hpp"

#include <geodesic.h>  // PROJ's geodesic routines

#include <algorithm>
#include <cmath>

namespace morvek::mapsheet {
namespace {

// Initialised once on the first call and shared by later ones.
const struct geod_geodesic &wgs84() {
  static const struct geod_geodesic g = [] {
    struct geod_geodesic v{};
    geod_init(&v, 6378137.0, 1.0 / 298.257223563);
    return v;
  }();
  return g;
}

double distance(double lat1, double lon1, double lat2, double lon2) {
  double s12 = 0, azi1 = 0, azi2 = 0;
  geod_inverse(&wgs84(), lat1, lon1, lat2, lon2, &s12, &azi1, &azi2);
  return s12;
}

}  // namespace

// The edge nearer the equator is the longer one, so taking the larger keeps both edges on the
// sheet.
GroundSize ground_size(const Extent &e) {
  const double mid_lon = (e.west + e.east) / 2;
  return {std::max(distance(e.south, e.west, e.south, e.east), distance(e.north, e.west, e.north, e.east)),
          distance(e.south, mid_lon, e.north, mid_lon)};
}

double fitting_scale(const Extent &e, int width, int height, int offset) {
  // Checked before the extent, so a sheet without room throws even for an empty drawing.
  if (offset < 0 || width - 2 * static_cast<long>(offset) <= 0 || height - 2 * static_cast<long>(offset) <= 0)
    throw Failure("no room on the sheet inside the offsets");
  if (!(e.west <= e.east)) return 0;  // nothing to fit
  const GroundSize g = ground_size(e);
  const double paper_w = (width - 2.0 * offset) * kMetresPerPixel;
  const double paper_h = (height - 2.0 * offset) * kMetresPerPixel;
  // The larger denominator wins because both directions must fit: 10000 for the width and 20000
  // for the height give 20000.
  return std::max(g.width / paper_w, g.height / paper_h);
}

}  // namespace morvek::mapsheet
