/*
 * Decides from the extent of the input whether it is in degrees and, if so, sets up a transverse
 * Mercator pipeline centred on it, with one map for each direction. Both maps borrow the PJ that
 * the LocalFrame owns, and the PJ lives in its creating thread's context, so a frame stays on that
 * thread.
 */
#include "geometry/local_frame.hpp"

#include "boundary.hpp"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvek::geo {

void Extent::add(double x, double y) {
  // The first point replaces the zero bounds, which would otherwise pull the origin into the
  // extent.
  if (!any) {
    min_x = max_x = x;
    min_y = max_y = y;
    any = true;
    return;
  }
  min_x = std::min(min_x, x);
  max_x = std::max(max_x, x);
  min_y = std::min(min_y, y);
  max_y = std::max(max_y, y);
}

namespace {

// One PROJ context per thread: contexts must not be shared between threads.
struct ThreadProj {
  PJ_CONTEXT *ctx = proj_context_create();
  ~ThreadProj() { proj_context_destroy(ctx); }
};

PJ_CONTEXT *thread_proj() {
  thread_local ThreadProj tp;
  return tp.ctx;
}

class ProjMap : public CoordMap {
 public:
  ProjMap(PJ *pj, PJ_DIRECTION dir) : pj_(pj), dir_(dir) {}
  void apply(double *xy, std::size_t n) const override {
    if (n == 0) return;
    // Converts in place: x and y alternate in one array, hence the stride of two doubles.
    std::size_t done = proj_trans_generic(pj_, dir_, xy, 2 * sizeof(double), n, xy + 1, 2 * sizeof(double), n,
                                          nullptr, 0, 0, nullptr, 0, 0);
    if (done != n) throw Failure("coordinate transformation failed");
    // PROJ marks a point it cannot convert with an infinite value, so the count alone is not
    // enough.
    for (std::size_t i = 0; i < 2 * n; ++i)
      if (!std::isfinite(xy[i])) throw Failure("coordinate outside the projection's domain");
  }

 private:
  PJ *pj_;
  PJ_DIRECTION dir_;
};

}  // namespace

LocalFrame::LocalFrame(const Extent &input) {
  if (!input.lon_lat()) return;
  // Longitudes 10 to 12 and latitudes 50 to 52 give the centre 11, 51.
  double lon0 = (input.min_x + input.max_x) / 2, lat0 = (input.min_y + input.max_y) / 2;
  char def[256];
  std::snprintf(def, sizeof def,
                "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                "+step +proj=tmerc +lat_0=%.12g +lon_0=%.12g +k=1 +x_0=0 +y_0=0 +ellps=WGS84",
                lat0, lon0);
  pj_ = proj_create(thread_proj(), def);
  if (!pj_) throw Failure("local projection not available");
  to_metric_ = std::make_unique<ProjMap>(pj_, PJ_FWD);
  to_input_ = std::make_unique<ProjMap>(pj_, PJ_INV);
}

LocalFrame::~LocalFrame() {
  if (pj_) proj_destroy(pj_);
}

}  // namespace morvek::geo
