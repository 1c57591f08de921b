// Lengths and areas of the polygon operations are in metres. Longitude/latitude input is
// worked on in a transverse Mercator projection centred on the input (scale error below
// 1e-4 within 150 km of the centre, far beyond a parcel's size); input whose coordinates
// are outside the longitude/latitude range is taken as planar metres already.
#pragma once

#include "geometry/coord_map.hpp"

#include <memory>

struct PJconsts;

namespace morvek::geo {

struct Extent {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool any = false;
  void add(double x, double y);
  bool lon_lat() const { return any && min_x >= -180 && max_x <= 180 && min_y >= -90 && max_y <= 90; }
};

class LocalFrame {
 public:
  explicit LocalFrame(const Extent &input);
  ~LocalFrame();
  LocalFrame(const LocalFrame &) = delete;
  LocalFrame &operator=(const LocalFrame &) = delete;

  bool projected() const { return pj_ != nullptr; }
  // Input coordinates -> metres, and back; null when the input is planar already.
  const CoordMap *to_metric() const { return pj_ ? to_metric_.get() : nullptr; }
  const CoordMap *to_input() const { return pj_ ? to_input_.get() : nullptr; }

 private:
  PJconsts *pj_ = nullptr;
  std::unique_ptr<CoordMap> to_metric_, to_input_;
};

}  // namespace morvek::geo
