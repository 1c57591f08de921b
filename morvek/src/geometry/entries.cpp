// The C entry points of the polygon operations: one line each through the boundary wrapper.
#include "boundary.hpp"
#include "geometry/polygon_ops.hpp"
#include "morvek.h"

using namespace morvek;

extern "C" {

// The lambda finishes before text_entry returns, so capturing the parameters by reference is
// enough. The thread's held text is replaced only after the operation has produced its result, so
// a pointer from an earlier call can be passed straight in as an argument.
const char *line_split_polygon(const char *szSplitLine, const char *szMultiPolygon) {
  return text_entry("line_split_polygon", [&] { return geo::line_split_polygon(szSplitLine, szMultiPolygon, false); });
}

// Differs from line_split_polygon only in the final flag and the name used for logging.
const char *line_split_polygon_with_attributes(const char *szSplitLine, const char *szMultiPolygon) {
  return text_entry("line_split_polygon_with_attributes",
                    [&] { return geo::line_split_polygon(szSplitLine, szMultiPolygon, true); });
}

// A failure reaches the caller as an empty string; the reason goes to the log under the name given
// here, so keep that literal equal to the function's name.
const char *merge_polygon(const char *szPolygon1, const char *szPolygon2, double dTolerance) {
  return text_entry("merge_polygon", [&] { return geo::merge_polygon(szPolygon1, szPolygon2, dTolerance); });
}

const char *merge_multi_polygon(const char *szPolygon1, double dTolerance) {
  return text_entry("merge_multi_polygon", [&] { return geo::merge_multi_polygon(szPolygon1, dTolerance); });
}

// Shares geo::buffer with buffer_round; this signature has no segment count, so 0 is passed along
// with false.
const char *buffer_square(const char *szGeometry, double dDistance) {
  return text_entry("buffer_square", [&] { return geo::buffer(szGeometry, dDistance, false, 0); });
}

const char *buffer_round(const char *szGeometry, double dDistance, int32_t nQuadSegs) {
  return text_entry("buffer_round", [&] { return geo::buffer(szGeometry, dDistance, true, nQuadSegs); });
}

const char *polygon_hole(const char *szPolygon1, const char *szPolygon2) {
  return text_entry("polygon_hole", [&] { return geo::polygon_hole(szPolygon1, szPolygon2, false); });
}

// Same argument order as polygon_hole under other names: szBeHoled stands where szPolygon1 does.
const char *polygon_hole_with_attributes(const char *szBeHoled, const char *szHoler) {
  return text_entry("polygon_hole_with_attributes", [&] { return geo::polygon_hole(szBeHoled, szHoler, true); });
}

// The width is a whole number here, whereas the buffer entries take their distance as a double.
const char *polygon_hole_line_square(const char *szPolygon, const char *szLine, int32_t width) {
  return text_entry("polygon_hole_line_square", [&] { return geo::polygon_hole_line(szPolygon, szLine, width, false, 0); });
}

const char *polygon_hole_line_round(const char *szPolygon, const char *szLine, int32_t width, int32_t nQuadSegs) {
  return text_entry("polygon_hole_line_round",
                    [&] { return geo::polygon_hole_line(szPolygon, szLine, width, true, nQuadSegs); });
}

const char *intersection(const char *szGeometry1, const char *szGeometry2) {
  return text_entry("intersection", [&] { return geo::intersection(szGeometry1, szGeometry2); });
}

const char *fill_hold_around(const char *szGeometry, double dTolerance) {
  return text_entry("fill_hold_around", [&] { return geo::fill_hold_around(szGeometry, dTolerance); });
}

// The threshold is handed on even when bFix is false.
const char *check_and_fix_overlapped(const char *szGeometries, bool bFix, double dFixAreaThreshold) {
  return text_entry("check_and_fix_overlapped",
                    [&] { return geo::check_and_fix_overlapped(szGeometries, bFix, dFixAreaThreshold); });
}

// The last two parameters are both doubles, so swapping the area threshold and the tolerance
// compiles without complaint; keep their order.
const char *check_and_fix_blank(const char *szGeometries, bool bFix, double dFixAreaThreshold, double dTolerance) {
  return text_entry("check_and_fix_blank",
                    [&] { return geo::check_and_fix_blank(szGeometries, bFix, dFixAreaThreshold, dTolerance); });
}

}  // extern "C"
