// A change of coordinates applied to interleaved x,y pairs in place. The readers and
// writers of GeoJSON take one (or none, for coordinates used as they are).
#pragma once

#include <cstddef>

namespace morvek::geo {

class CoordMap {
 public:
  virtual ~CoordMap() = default;
  // Throws when a position cannot be mapped.
  virtual void apply(double *xy, std::size_t n_points) const = 0;
};

}  // namespace morvek::geo
