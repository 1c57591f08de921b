// One GEOS context per call: GEOS's reentrant API keeps no shared state between
// handles, so calls on several threads never meet inside GEOS.
#pragma once

#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include <memory>
#include <string>
#include <vector>

namespace morvek::geo {

class Geos {
 public:
  Geos();
  ~Geos();
  Geos(const Geos &) = delete;
  Geos &operator=(const Geos &) = delete;

  GEOSContextHandle_t h() const { return h_; }
  // The last message GEOS reported on this handle ("" if none).
  const std::string &last_error() const { return error_; }

 private:
  static void on_error(const char *message, void *self);
  GEOSContextHandle_t h_;
  std::string error_;
};

struct GeomDeleter {
  GEOSContextHandle_t h = nullptr;
  void operator()(GEOSGeometry *g) const {
    if (g) GEOSGeom_destroy_r(h, g);
  }
};
using Geom = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// A prepared geometry (indexed for repeated predicates and distances) of a geometry
// that outlives it.
class Prepared {
 public:
  Prepared(const Geos &geos, const GEOSGeometry *g);
  ~Prepared();
  Prepared(const Prepared &) = delete;
  Prepared &operator=(const Prepared &) = delete;
  const GEOSPreparedGeometry *get() const { return p_; }

 private:
  const Geos &geos_;
  const GEOSPreparedGeometry *p_;
};

// The indices of geometries by their boxes (a GEOS STRtree), so a search for the
// geometries near one box costs log n instead of a look at every one.
class BoxIndex {
 public:
  // Null geometries are left out; the geometries must outlive the index.
  BoxIndex(const Geos &geos, const std::vector<const GEOSGeometry *> &gs);
  ~BoxIndex();
  BoxIndex(const BoxIndex &) = delete;
  BoxIndex &operator=(const BoxIndex &) = delete;
  // Ascending indices of the geometries whose boxes come within `reach` of g's box.
  std::vector<std::size_t> near(const GEOSGeometry *g, double reach = 0) const;

 private:
  const Geos &geos_;
  GEOSSTRtree *tree_;
  std::vector<std::size_t> ids_;  // the payloads the tree points at
};

// Takes ownership of what a GEOS call returned; a null result throws with GEOS's message.
Geom own(const Geos &geos, GEOSGeometry *g, const char *what);
Geom own_nullable(const Geos &geos, GEOSGeometry *g);
Geom clone(const Geos &geos, const GEOSGeometry *g);

// Predicates that treat GEOS's exception value (2) as a failure instead of true.
bool is_empty(const Geos &geos, const GEOSGeometry *g);
bool is_valid(const Geos &geos, const GEOSGeometry *g);
double area(const Geos &geos, const GEOSGeometry *g);
double length(const Geos &geos, const GEOSGeometry *g);

// Geometry dimension of the non-empty parts: 0 points, 1 lines, 2 polygons, -1 empty.
int dimension(const Geos &geos, const GEOSGeometry *g);

// The parts of g of exactly `dim` dimensions as one geometry (Multi* or single), or an
// empty geometry; drops the lines and points a polygon overlay leaves on shared edges.
Geom keep_dimension(const Geos &geos, Geom g, int dim);

// A valid version of g (GEOS make-valid, structure method, collapsed parts dropped),
// restricted to the dimension `dim` when dim >= 0.
Geom make_valid(const Geos &geos, Geom g, int dim);

// The single parts of g (polygons of a MultiPolygon, members of a collection), cloned.
std::vector<Geom> parts(const Geos &geos, const GEOSGeometry *g);

// A collection of the given kind from owned parts (ownership passes to the result).
Geom collect(const Geos &geos, int type_id, std::vector<Geom> members);

// The union of all geometries (an empty collection for none).
Geom union_all(const Geos &geos, const std::vector<const GEOSGeometry *> &gs);

}  // namespace morvek::geo
