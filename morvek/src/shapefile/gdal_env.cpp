#include "shapefile/gdal_env.hpp"

#include "boundary.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace morvek::shp {

void ensure_gdal() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

void add_proj_search_path(const char *path) {
  if (path == nullptr || *path == '\0') throw Failure("empty folder");
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) throw Failure(std::string("not a folder: ") + path);
  ensure_gdal();
  // GDAL keeps one process-wide list and hands it to each thread's PROJ context on its
  // next use; the lock keeps read-modify-write of that list whole.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::vector<std::string> paths;
  char **current = OSRGetPROJSearchPaths();
  for (char **p = current; p && *p; ++p) paths.emplace_back(*p);
  CSLDestroy(current);
  const std::string added = folder.string();
  for (const auto &p : paths)
    if (p == added) return;
  paths.push_back(added);
  std::vector<const char *> list;
  for (const auto &p : paths) list.push_back(p.c_str());
  list.push_back(nullptr);
  OSRSetPROJSearchPaths(list.data());
}

namespace {

void CPL_STDCALL record_error(CPLErr cls, CPLErrorNum, const char *message) {
  if (cls < CE_Failure) return;  // warnings and debug output stay quiet
  try {
    auto *self = static_cast<GdalErrors *>(CPLGetErrorHandlerUserData());
    if (self) self->record(message);
  } catch (...) {
  }
}

}  // namespace

GdalErrors::GdalErrors() { CPLPushErrorHandlerEx(&record_error, this); }

GdalErrors::~GdalErrors() { CPLPopErrorHandler(); }

}  // namespace morvek::shp
