// GDAL/OGR and PROJ set-up shared by the shapefile entry points.
#pragma once

#include <string>

namespace morvek::shp {

// Registers GDAL's drivers once per process (thread-safe; later calls return at once).
void ensure_gdal();

// Adds a folder to PROJ's resource search path for every later call, after the folders
// already searched (so an added folder never hides proj.db). Unknown folders are refused
// with Failure; a folder already on the path is left where it is.
void add_proj_search_path(const char *path);

// Routes GDAL's messages on this thread into `last()` instead of stderr while alive.
class GdalErrors {
 public:
  GdalErrors();
  ~GdalErrors();
  GdalErrors(const GdalErrors &) = delete;
  GdalErrors &operator=(const GdalErrors &) = delete;
  const std::string &last() const { return last_; }
  void record(const char *message) { last_ = message ? message : ""; }
  std::string with_last(const std::string &message) const {
    return last_.empty() ? message : message + ": " + last_;
  }

 private:
  std::string last_;
};

}  // namespace morvek::shp
