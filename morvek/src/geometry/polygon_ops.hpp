// The polygon operations behind the C entry points; each returns GeoJSON text or throws
// Failure (the entry point turns that into "" and a log line).
#pragma once

#include <string>

namespace morvek::geo {

std::string line_split_polygon(const char *split_line, const char *polygons, bool keep_properties);
std::string merge_polygon(const char *polygon1, const char *polygon2, double tolerance);
std::string merge_multi_polygon(const char *polygons, double tolerance);
std::string buffer(const char *geometry, double distance, bool round, int quad_segs);
std::string polygon_hole(const char *be_holed, const char *holer, bool keep_properties);
std::string polygon_hole_line(const char *polygon, const char *line, int width, bool round, int quad_segs);
std::string intersection(const char *geometry1, const char *geometry2);
std::string fill_hold_around(const char *geometry, double max_hole_area);
std::string check_and_fix_overlapped(const char *geometries, bool fix, double area_threshold);
std::string check_and_fix_blank(const char *geometries, bool fix, double area_threshold, double tolerance);

}  // namespace morvek::geo
