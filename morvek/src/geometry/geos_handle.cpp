/*
 * Wraps GEOS's reentrant C API for the rest of the geometry code. A Geos holds the context, and
 * its handler keeps the latest message, which the wrappers append to the Failure they throw when a
 * call returns its error value. Raw results go through own, which ties them to the same context
 * for destruction, so a Geos must outlive the geometries, prepared geometries and indexes made
 * with it. The dimension helpers share a recursive walk that clones single parts out of nested
 * collections, and make_valid, keep_dimension and collect build on one another to return one owned
 * geometry.
 */
#include "geometry/geos_handle.hpp"

#include "boundary.hpp"

#include <algorithm>

namespace morvek::geo {

Geos::Geos() : h_(GEOS_init_r()) {
  if (!h_) throw Failure("GEOS context not available");
  // The context keeps this object's address as the handler's user data, so a Geos has to stay
  // where it was built.
  GEOSContext_setErrorMessageHandler_r(h_, &Geos::on_error, this);
}

Geos::~Geos() { GEOS_finish_r(h_); }

// Runs inside a GEOS call, so no exception may pass through it; a failed string allocation is
// swallowed. Nothing clears the message after a successful call, so last_error() can be older than
// the call just made.
void Geos::on_error(const char *message, void *self) {
  try {
    static_cast<Geos *>(self)->error_ = message ? message : "";
  } catch (...) {
  }
}

Prepared::Prepared(const Geos &geos, const GEOSGeometry *g) : geos_(geos), p_(GEOSPrepare_r(geos.h(), g)) {
  if (!p_) throw Failure("prepare: " + geos.last_error());
}

Prepared::~Prepared() { GEOSPreparedGeom_destroy_r(geos_.h(), p_); }

// The tree stores pointers into ids_, so the vector gets its full size first; growing it later
// would leave those pointers dangling. Null and empty geometries are not inserted but still use up
// their index, so a hit can be used directly in the caller's vector.
BoxIndex::BoxIndex(const Geos &geos, const std::vector<const GEOSGeometry *> &gs)
    : geos_(geos), tree_(GEOSSTRtree_create_r(geos.h(), 10)), ids_(gs.size()) {
  if (!tree_) throw Failure("spatial index: " + geos.last_error());
  for (std::size_t i = 0; i < gs.size(); ++i) {
    ids_[i] = i;
    if (gs[i] && !is_empty(geos, gs[i])) GEOSSTRtree_insert_r(geos.h(), tree_, gs[i], &ids_[i]);
  }
}

BoxIndex::~BoxIndex() { GEOSSTRtree_destroy_r(geos_.h(), tree_); }

std::vector<std::size_t> BoxIndex::near(const GEOSGeometry *g, double reach) const {
  double x0, y0, x1, y1;
  if (!GEOSGeom_getExtent_r(geos_.h(), g, &x0, &y0, &x1, &y1)) throw Failure("extent: " + geos_.last_error());
  Geom box = own(geos_, GEOSGeom_createRectangle_r(geos_.h(), x0 - reach, y0 - reach, x1 + reach, y1 + reach), "box");
  std::vector<std::size_t> found;
  GEOSSTRtree_query_r(
      geos_.h(), tree_, box.get(),
      [](void *item, void *out) { static_cast<std::vector<std::size_t> *>(out)->push_back(*static_cast<std::size_t *>(item)); },
      &found);
  // The tree reports hits in its own order; sorting gives callers input order, which their pair
  // and tie rules depend on.
  std::sort(found.begin(), found.end());
  return found;
}

Geom own(const Geos &geos, GEOSGeometry *g, const char *what) {
  if (!g) {
    std::string m(what);
    if (!geos.last_error().empty()) m += ": " + geos.last_error();
    throw Failure(m);
  }
  return Geom(g, GeomDeleter{geos.h()});
}

Geom own_nullable(const Geos &geos, GEOSGeometry *g) { return Geom(g, GeomDeleter{geos.h()}); }

Geom clone(const Geos &geos, const GEOSGeometry *g) { return own(geos, GEOSGeom_clone_r(geos.h(), g), "clone"); }

bool is_empty(const Geos &geos, const GEOSGeometry *g) {
  char r = GEOSisEmpty_r(geos.h(), g);
  if (r == 2) throw Failure("emptiness test failed: " + geos.last_error());
  return r == 1;
}

bool is_valid(const Geos &geos, const GEOSGeometry *g) {
  char r = GEOSisValid_r(geos.h(), g);
  if (r == 2) throw Failure("validity test failed: " + geos.last_error());
  return r == 1;
}

double area(const Geos &geos, const GEOSGeometry *g) {
  double a = 0;
  if (!GEOSArea_r(geos.h(), g, &a)) throw Failure("area failed: " + geos.last_error());
  return a;
}

double length(const Geos &geos, const GEOSGeometry *g) {
  double l = 0;
  if (!GEOSLength_r(geos.h(), g, &l)) throw Failure("length failed: " + geos.last_error());
  return l;
}

static int type_dimension(int type_id) {
  switch (type_id) {
    case GEOS_POINT:
    case GEOS_MULTIPOINT:
      return 0;
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
    case GEOS_MULTILINESTRING:
      return 1;
    case GEOS_POLYGON:
    case GEOS_MULTIPOLYGON:
      return 2;
    // A GeometryCollection has no dimension of its own, so callers open it before asking.
    default:
      return -1;
  }
}

int dimension(const Geos &geos, const GEOSGeometry *g) {
  if (is_empty(geos, g)) return -1;
  int t = GEOSGeomTypeId_r(geos.h(), g);
  if (t != GEOS_GEOMETRYCOLLECTION) return type_dimension(t);
  // An empty member yields -1 and loses to the others: a collection of a point and a polygon gives
  // 2.
  int best = -1, n = GEOSGetNumGeometries_r(geos.h(), g);
  for (int i = 0; i < n; ++i) best = std::max(best, dimension(geos, GEOSGetGeometryN_r(geos.h(), g, i)));
  return best;
}

static void gather(const Geos &geos, const GEOSGeometry *g, int dim, std::vector<Geom> &out) {
  int t = GEOSGeomTypeId_r(geos.h(), g);
  if (t == GEOS_GEOMETRYCOLLECTION || t == GEOS_MULTIPOLYGON || t == GEOS_MULTILINESTRING || t == GEOS_MULTIPOINT) {
    int n = GEOSGetNumGeometries_r(geos.h(), g);
    for (int i = 0; i < n; ++i) gather(geos, GEOSGetGeometryN_r(geos.h(), g, i), dim, out);
    return;
  }
  if (type_dimension(t) == dim && !is_empty(geos, g)) out.push_back(clone(geos, g));
}

std::vector<Geom> parts(const Geos &geos, const GEOSGeometry *g) {
  std::vector<Geom> out;
  // One pass per dimension puts points first, then lines, then polygons, each group in its
  // original order.
  for (int d = 0; d <= 2; ++d) gather(geos, g, d, out);
  return out;
}

Geom collect(const Geos &geos, int type_id, std::vector<Geom> members) {
  if (members.empty()) return own(geos, GEOSGeom_createEmptyCollection_r(geos.h(), type_id), "empty collection");
  std::vector<GEOSGeometry *> raw;
  raw.reserve(members.size());
  // The members keep ownership while the collection is built. Without the release after success,
  // both would destroy the same geometries.
  for (auto &m : members) raw.push_back(m.get());
  GEOSGeometry *c = GEOSGeom_createCollection_r(geos.h(), type_id, raw.data(), static_cast<unsigned>(raw.size()));
  if (c)
    for (auto &m : members) m.release();  // now owned by the collection
  return own(geos, c, "collection");
}

Geom keep_dimension(const Geos &geos, Geom g, int dim) {
  int t = GEOSGeomTypeId_r(geos.h(), g.get());
  // A Multi* of the right dimension is returned as it is; otherwise one matching part stays
  // single, and several or none become a Multi*.
  if (t != GEOS_GEOMETRYCOLLECTION && type_dimension(t) == dim) return g;
  std::vector<Geom> kept;
  gather(geos, g.get(), dim, kept);
  if (kept.size() == 1) return std::move(kept.front());
  int multi = dim == 2 ? GEOS_MULTIPOLYGON : dim == 1 ? GEOS_MULTILINESTRING : GEOS_MULTIPOINT;
  return collect(geos, multi, std::move(kept));
}

Geom make_valid(const Geos &geos, Geom g, int dim) {
  if (is_valid(geos, g.get())) return dim >= 0 ? keep_dimension(geos, std::move(g), dim) : std::move(g);
  GEOSMakeValidParams *p = GEOSMakeValidParams_create_r(geos.h());
  GEOSMakeValidParams_setMethod_r(geos.h(), p, GEOS_MAKE_VALID_STRUCTURE);
  GEOSMakeValidParams_setKeepCollapsed_r(geos.h(), p, 0);
  GEOSGeometry *r = GEOSMakeValidWithParams_r(geos.h(), g.get(), p);
  // Freed before own, which may throw.
  GEOSMakeValidParams_destroy_r(geos.h(), p);
  Geom fixed = own(geos, r, "make-valid");
  return dim >= 0 ? keep_dimension(geos, std::move(fixed), dim) : std::move(fixed);
}

Geom union_all(const Geos &geos, const std::vector<const GEOSGeometry *> &gs) {
  std::vector<Geom> copies;
  copies.reserve(gs.size());
  // collect takes its members over, while these inputs still belong to the caller, hence the
  // copies.
  for (auto *g : gs) copies.push_back(clone(geos, g));
  Geom c = collect(geos, GEOS_GEOMETRYCOLLECTION, std::move(copies));
  return own(geos, GEOSUnaryUnion_r(geos.h(), c.get()), "union");
}

}  // namespace morvek::geo
