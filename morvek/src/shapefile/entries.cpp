// The C entry points of the shapefile operations: one line each through the boundary wrapper.
#include "boundary.hpp"
#include "morvek.h"
#include "shapefile/gdal_env.hpp"
#include "shapefile/shapefile.hpp"

using namespace morvek;

extern "C" {

// The shp:: prefix matters: unqualified, the name would find this entry point itself and recurse
// without end.
const char *read_shp(const char *szFilePath, int32_t nEpsg) {
  return text_entry("read_shp", [&] { return shp::read_shp(szFilePath, nEpsg); });
}

const char *clip_shp(const char *szShpFile, const char *szClipPolygon, bool bFixInvalid) {
  return text_entry("clip_shp", [&] { return shp::clip_shp(szShpFile, szClipPolygon, bFixInvalid); });
}

// All three texts share one type, so the compiler will not notice if their order here and in
// shp::join_polygon drifts apart.
const char *join_polygon(const char *szFilePath, const char *szClipper, const char *szExistsPolygon, bool bFixInvalid) {
  return text_entry("join_polygon",
                    [&] { return shp::join_polygon(szFilePath, szClipper, szExistsPolygon, bFixInvalid); });
}

const char *merge_shp_file(const char *szSrcFile, const char *szMergeFile, const char *szClipper, bool bFixInvalid,
                           bool bSplitMultiPolygon) {
  return text_entry("merge_shp_file", [&] {
    return shp::merge_shp_file(szSrcFile, szMergeFile, szClipper, bFixInvalid, bSplitMultiPolygon);
  });
}

// A null, empty or non-folder path raises Failure inside the lambda, so it surfaces within
// void_entry, and there is no return value to report it.
void add_proj_search_path(const char *szPath) {
  void_entry("add_proj_search_path", [&] { shp::add_proj_search_path(szPath); });
}

}  // extern "C"
