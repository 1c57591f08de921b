// The shapefile entry points on GDAL/OGR: each returns GeoJSON text or throws Failure.
#pragma once

#include <string>

namespace morvek::shp {

std::string read_shp(const char *path, int epsg);
std::string clip_shp(const char *path, const char *clipper, bool fix_invalid);
std::string join_polygon(const char *path, const char *clipper, const char *existing, bool fix_invalid);
std::string merge_shp_file(const char *source, const char *merged, const char *clipper, bool fix_invalid,
                           bool split_multi_polygon);

// The text encoding GDAL is told to read the .dbf with ("" lets GDAL follow the .cpg or
// the .dbf's language byte): a .dbf without either is read as UTF-8 when its records are
// valid UTF-8, else as GBK (CP936), the common case for Chinese forestry data.
std::string dbf_encoding(const std::string &shp_path);

}  // namespace morvek::shp
