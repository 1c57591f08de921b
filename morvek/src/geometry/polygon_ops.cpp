/*
 * Carries out the polygon operations, from GeoJSON text to GeoJSON text. Each one checks its
 * numeric parameters, parses its arguments into Inputs and builds one Job over all of them, so
 * that they share a single metric frame. The Job hands out checked and repaired features in
 * metres, the helpers above the public functions do the overlays, and the Job maps the results
 * back to input coordinates as it writes them. Polygon overlays pass through polygonal, which
 * drops stray lines and points. The overlap and blank checks also append a second collection that
 * reports what they found.
 */
#include "geometry/polygon_ops.hpp"

#include "boundary.hpp"
#include "geometry/geojson.hpp"

#include <cmath>
#include <algorithm>
#include <memory>

namespace morvek::geo {

using nlohmann::json;

namespace {

// Largest allowed quarter-circle segment count: more only costs memory.
constexpr int kMaxQuadSegs = 1000;
// A mitred corner may reach at most this many times the distance from its vertex: 50 m for a
// buffer of 5 m. Sharper corners are cut off.
constexpr double kMitreLimit = 10.0;
// A buffer's offset curve gets up to twice the segments per quarter circle at every
// sharp turn of its input; beyond this many (vertices x segments) it would take
// gigabytes, so it is refused instead.
constexpr double kMaxBufferWork = 4e6;

const char *type_name(const Geos &geos, const GEOSGeometry *g) {
  switch (GEOSGeomTypeId_r(geos.h(), g)) {
    case GEOS_POINT: return "Point";
    case GEOS_LINESTRING: return "LineString";
    case GEOS_LINEARRING: return "LinearRing";
    case GEOS_POLYGON: return "Polygon";
    case GEOS_MULTIPOINT: return "MultiPoint";
    case GEOS_MULTILINESTRING: return "MultiLineString";
    case GEOS_MULTIPOLYGON: return "MultiPolygon";
    default: return "GeometryCollection";
  }
}

// True when every non-empty part of g has dimension `dim`.
bool all_of_dimension(const Geos &geos, const GEOSGeometry *g, int dim) {
  // parts leaves out empty geometries, so an empty one passes this test whatever its kind.
  for (const auto &p : parts(geos, g))
    if (dimension(geos, p.get()) != dim) return false;
  return true;
}

// Checks the kind of every geometry and repairs invalid polygons; features without a
// geometry stay (null). Throws when a geometry has the wrong kind or, unless allow_empty,
// when there is no geometry at all.
void require(const Geos &geos, std::vector<Item> &items, int dim, bool allow_empty, const char *what) {
  static const char *kinds[] = {"points", "lines", "polygons"};
  bool any = false;
  for (auto &it : items) {
    if (!it.geom) continue;
    if (!all_of_dimension(geos, it.geom.get(), dim))
      throw Failure(std::string(what) + ": expected " + kinds[dim] + ", got " + type_name(geos, it.geom.get()));
    // An empty geometry has passed the kind test, so it is turned into null here. The item itself
    // stays in the list, which keeps indices equal to positions in the document.
    if (is_empty(geos, it.geom.get())) {
      it.geom.reset();
      continue;
    }
    it.geom = make_valid(geos, std::move(it.geom), dim);
    // Repair can leave nothing, as with a ring that encloses no area, so emptiness is tested again
    // before the item counts as a geometry.
    if (is_empty(geos, it.geom.get())) it.geom.reset();
    else any = true;
  }
  if (!any && !allow_empty) throw Failure(std::string(what) + ": no geometry");
}

// Any kind; invalid polygons repaired, empties dropped to null.
void require_any(const Geos &geos, std::vector<Item> &items, const char *what) {
  bool any = false;
  for (auto &it : items) {
    if (!it.geom || is_empty(geos, it.geom.get())) {
      it.geom.reset();
      continue;
    }
    if (!is_valid(geos, it.geom.get())) it.geom = make_valid(geos, std::move(it.geom), dimension(geos, it.geom.get()));
    any = true;
  }
  if (!any) throw Failure(std::string(what) + ": no geometry");
}

// One GeoJSON argument, parsed, with the name its failures give it.
struct Input {
  Input(const char *text, const char *what) : value(parse_json(text, what)), what(what) {}
  json value;
  // Kept as a bare pointer, so the text must outlive the Input; the callers pass string literals.
  const char *what;
};

constexpr int kAnyKind = -1;

// One call's working state: its GEOS handle and the metric frame of all its inputs.
class Job {
 public:
  // The extent covers all inputs together, so their coordinates stay comparable. If one argument
  // is in degrees and another has an easting of 500000, the joint extent leaves the longitude
  // range and both are taken as planar metres.
  explicit Job(std::initializer_list<const Input *> inputs) {
    Extent e;
    for (const Input *in : inputs) add_extent(in->value, e);
    frame_ = std::make_unique<LocalFrame>(e);
  }

  const Geos &geos() const { return geos_; }
  GEOSContextHandle_t h() const { return geos_.h(); }

  // The input's features in the metric frame, their geometries of dimension `dim` (of
  // any, with kAnyKind) and repaired, as require() and require_any() check them.
  std::vector<Item> take(const Input &in, int dim, bool allow_empty = false) const {
    auto items = read_items(geos_, in.value, frame_->to_metric(), in.what);
    if (dim == kAnyKind) require_any(geos_, items, in.what);
    else require(geos_, items, dim, allow_empty, in.what);
    return items;
  }

  std::string write(const std::vector<OutFeature> &fs, const std::string &extra = std::string()) const {
    return feature_collection(geos_, fs, frame_->to_input(), extra);
  }

  Geom own(GEOSGeometry *g, const char *what) const { return geo::own(geos_, g, what); }

 private:
  // Geometries made through this context are destroyed through it, so a function declares its Job
  // before them: locals go in reverse order and the context goes last.
  Geos geos_;
  std::unique_ptr<LocalFrame> frame_;
};

Geom union_of(const Geos &geos, const std::vector<Item> &items) {
  std::vector<const GEOSGeometry *> gs;
  // Features without geometry are skipped here because union_all clones each pointer it gets.
  for (const auto &it : items)
    if (it.geom) gs.push_back(it.geom.get());
  return union_all(geos, gs);
}

// Nulls are kept, so position k still means item k; BoxIndex relies on that and passes over the
// nulls.
std::vector<const GEOSGeometry *> geometries_of(const std::vector<Item> &items) {
  std::vector<const GEOSGeometry *> gs;
  gs.reserve(items.size());
  for (const auto &it : items) gs.push_back(it.geom.get());
  return gs;
}

std::vector<const GEOSGeometry *> geometries_of(const std::vector<Geom> &geoms) {
  std::vector<const GEOSGeometry *> gs;
  gs.reserve(geoms.size());
  for (const auto &g : geoms) gs.push_back(g.get());
  return gs;
}

// Polygonal result of an overlay, valid, possibly empty.
Geom polygonal(const Geos &geos, Geom g) { return make_valid(geos, keep_dimension(geos, std::move(g), 2), 2); }

void require_finite(double v, const char *name, bool non_negative) {
  // Positive infinity is accepted where non_negative is set and serves as "no limit"; NaN and
  // negative infinity are refused.
  if (!std::isfinite(v) && !(non_negative && v == INFINITY)) throw Failure(std::string(name) + " is not a number");
  if (non_negative && v < 0) throw Failure(std::string(name) + " is negative");
}

// A length in metres that GEOS can work with.
void require_length(double v, const char *name, bool may_be_negative) {
  if (!std::isfinite(v)) throw Failure(std::string(name) + " is not a number");
  if (!may_be_negative && v < 0) throw Failure(std::string(name) + " is negative");
  // Tests the magnitude, so a shrinking distance of -2e7 is refused just like a growing one.
  if (std::fabs(v) > kMaxDistance) throw Failure(std::string(name) + " is beyond 1e7 m");
}

// The caller owns the returned parameters and destroys them. quad_segs shapes round caps and
// joins; mitred joins do not use it.
GEOSBufferParams *buffer_params(const Geos &geos, bool round, int quad_segs) {
  GEOSBufferParams *p = GEOSBufferParams_create_r(geos.h());
  if (!p) throw Failure("buffer parameters: " + geos.last_error());
  GEOSBufferParams_setEndCapStyle_r(geos.h(), p, round ? GEOSBUF_CAP_ROUND : GEOSBUF_CAP_SQUARE);
  GEOSBufferParams_setJoinStyle_r(geos.h(), p, round ? GEOSBUF_JOIN_ROUND : GEOSBUF_JOIN_MITRE);
  GEOSBufferParams_setMitreLimit_r(geos.h(), p, kMitreLimit);
  GEOSBufferParams_setQuadrantSegments_r(geos.h(), p, quad_segs);
  return p;
}

Geom buffered(const Geos &geos, const GEOSGeometry *g, double distance, bool round, int quad_segs) {
  const int vertices = GEOSGetNumCoordinates_r(geos.h(), g);
  if (vertices < 0) throw Failure("vertex count: " + geos.last_error());
  // The product is taken in double, so it cannot overflow an int. At 1000 segments a geometry of
  // 4000 vertices is just accepted and one of 4001 refused; a mitred buffer counts each vertex
  // once.
  if (static_cast<double>(vertices) * (round ? quad_segs : 1) > kMaxBufferWork)
    throw Failure("buffer too large: " + std::to_string(vertices) + " vertices" +
                  (round ? " at " + std::to_string(quad_segs) + " segments per quarter circle" : std::string()));
  GEOSBufferParams *p = buffer_params(geos, round, quad_segs);
  GEOSGeometry *r = GEOSBufferWithParams_r(geos.h(), g, p, distance);
  // Freed before own, which throws when the buffer failed.
  GEOSBufferParams_destroy_r(geos.h(), p);
  return polygonal(geos, own(geos, r, "buffer"));
}

// The mitred buffer of g whose polygons are apart (as a union gives them): the union of
// the polygons' own buffers, the same area as one buffer of g at a fraction of the cost
// for a whole survey layer.
Geom buffered_apart(const Geos &geos, const GEOSGeometry *g, double distance) {
  std::vector<Geom> pieces;
  for (auto &p : parts(geos, g)) {
    Geom b = buffered(geos, p.get(), distance, false, 8);
    // With a negative distance a narrow polygon can vanish, and it is left out of the union. If
    // all of them vanish, union_all gets an empty list and the result is an empty geometry, not a
    // failure.
    if (!is_empty(geos, b.get())) pieces.push_back(std::move(b));
  }
  // Grown neighbours may overlap one another; this union joins them, and that is what bridges a
  // gap when blanks are searched for.
  return polygonal(geos, union_all(geos, geometries_of(pieces)));
}

// The polygon pieces of `poly` cut along `lines` (noded linework).
std::vector<Geom> split(const Geos &geos, const GEOSGeometry *poly, const GEOSGeometry *lines) {
  std::vector<Geom> pieces;
  char hit = GEOSIntersects_r(geos.h(), poly, lines);
  if (hit == 2) throw Failure("intersects: " + geos.last_error());
  // Lines that miss the polygon leave its parts as they are, without the cost of noding.
  if (!hit) {
    for (auto &p : parts(geos, poly)) pieces.push_back(std::move(p));
    return pieces;
  }
  Geom boundary = own(geos, GEOSBoundary_r(geos.h(), poly), "boundary");
  // The union puts a node wherever a line crosses the boundary, which polygonize needs to find
  // closed faces. A line right across a square yields two faces; one that ends inside encloses
  // nothing new, so the square stays whole.
  Geom noded = own(geos, GEOSUnion_r(geos.h(), boundary.get(), lines), "noding");
  const GEOSGeometry *edges[] = {noded.get()};
  Geom faces = own(geos, GEOSPolygonize_r(geos.h(), edges, 1), "polygonize");
  Prepared prep(geos, poly);
  // Polygonize also returns faces outside the polygon, such as its holes or areas closed off by
  // the lines beyond it. A point inside each face tells them apart: the face is kept when the
  // polygon contains that point. No edge crosses a face, so one point stands for all of it.
  for (auto &face : parts(geos, faces.get())) {
    Geom inside = own(geos, GEOSPointOnSurface_r(geos.h(), face.get()), "point on surface");
    char in = GEOSPreparedContains_r(geos.h(), prep.get(), inside.get());
    if (in == 2) throw Failure("contains: " + geos.last_error());
    if (in) pieces.push_back(make_valid(geos, std::move(face), 2));
  }
  return pieces;
}

Geom snapped_union(const Geos &geos, Geom acc, const GEOSGeometry *next, double tolerance) {
  // The new polygon moves onto the accumulated one and not the other way round, so what was merged
  // earlier keeps its place. Snapping can make a ring cross itself, so the moved copy is repaired
  // before the union.
  Geom moved = tolerance > 0 ? own(geos, GEOSSnap_r(geos.h(), next, acc.get(), tolerance), "snap") : clone(geos, next);
  moved = make_valid(geos, std::move(moved), 2);
  return polygonal(geos, own(geos, GEOSUnion_r(geos.h(), acc.get(), moved.get()), "union"));
}

Geom polygon_from_rings(const Geos &geos, const GEOSGeometry *shell, const std::vector<const GEOSGeometry *> &holes) {
  std::vector<Geom> owned;
  // The rings passed in still belong to their source polygon, so their coordinates are cloned into
  // new rings.
  GEOSGeometry *s = GEOSGeom_createLinearRing_r(geos.h(), GEOSCoordSeq_clone_r(geos.h(), GEOSGeom_getCoordSeq_r(geos.h(), shell)));
  Geom shell_ring = own(geos, s, "ring");
  for (auto *hr : holes)
    owned.push_back(own(geos, GEOSGeom_createLinearRing_r(geos.h(), GEOSCoordSeq_clone_r(geos.h(), GEOSGeom_getCoordSeq_r(geos.h(), hr))), "ring"));
  std::vector<GEOSGeometry *> raw;
  for (auto &o : owned) raw.push_back(o.get());
  GEOSGeometry *p = GEOSGeom_createPolygon_r(geos.h(), shell_ring.get(), raw.data(), static_cast<unsigned>(raw.size()));
  // A finished polygon owns its rings, so the local owners must let go of them or they would be
  // destroyed twice.
  if (p) {
    shell_ring.release();
    for (auto &o : owned) o.release();
  }
  return own(geos, p, "polygon");
}

// Given a hole's ring as the shell, this makes the hole a polygon of its own, whose area can be
// measured or which can be reported as a blank.
Geom ring_polygon(const Geos &geos, const GEOSGeometry *ring) { return polygon_from_rings(geos, ring, {}); }

// The checked features as they come out: each with its own properties, and the geometry
// of each that gives up or takes in pieces as `change(geometry, pieces)` makes it.
template <typename Change>
std::vector<OutFeature> changed(std::vector<Item> &items, const std::vector<std::vector<Geom>> &pieces, Change change) {
  // The output has one feature per item in the same order, which keeps the indices in the reports
  // meaningful; pieces must have an entry for each item. An untouched geometry is moved out, so
  // the items' geometries are not to be used after this call.
  std::vector<OutFeature> out(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    out[k].properties = items[k].properties;
    if (!items[k].geom) continue;
    if (pieces[k].empty()) out[k].geom = std::move(items[k].geom);
    else out[k].geom = change(items[k].geom.get(), geometries_of(pieces[k]));
  }
  return out;
}

// The boundary of a blank cut into short pieces under a spatial index, so the part of it
// along one neighbour is found without walking the whole boundary: a blank between
// many parcels (one network of gaps) has a boundary as long as all of theirs.
class Border {
 public:
  Border(const Geos &geos, const GEOSGeometry *area) : geos_(geos) {
    Geom edge = own(geos, GEOSBoundary_r(geos.h(), area), "boundary");
    // All pieces are cut before the index is built, since the index works on the geometries that
    // pieces_ owns.
    for (auto &line : parts(geos, edge.get())) cut(line.get());
    index_ = std::make_unique<BoxIndex>(geos, geometries_of(pieces_));
  }

  // Length of the border inside `zone`.
  double length_inside(const GEOSGeometry *zone) const {
    std::vector<Geom> near;
    // The index compares boxes only, so it may return pieces that lie outside the zone; the
    // intersection below clips them exactly. They are cloned because collect takes its members
    // over.
    for (std::size_t i : index_->near(zone)) near.push_back(clone(geos_, pieces_[i].get()));
    if (near.empty()) return 0;
    Geom lines = collect(geos_, GEOS_MULTILINESTRING, std::move(near));
    return length(geos_, own(geos_, GEOSIntersection_r(geos_.h(), lines.get(), zone), "intersection").get());
  }

 private:
  static constexpr unsigned kPieceSegments = 16;

  void cut(const GEOSGeometry *line) {
    const GEOSCoordSequence *seq = GEOSGeom_getCoordSeq_r(geos_.h(), line);
    unsigned n = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(geos_.h(), seq, &n)) throw Failure("coordinates unreadable");
    std::vector<double> xy(2 * static_cast<std::size_t>(n));
    if (n && !GEOSCoordSeq_copyToBuffer_r(geos_.h(), seq, xy.data(), 0, 0)) throw Failure("coordinates unreadable");
    // Neighbouring pieces share their end vertex, so no segment is lost between them: 40 vertices
    // give 0 to 16, 16 to 32 and 32 to 39. The loop stops before a piece of one vertex, as with 33
    // vertices, where the second piece already ends at the last one.
    for (unsigned from = 0; from + 1 < n; from += kPieceSegments) {
      unsigned count = std::min(kPieceSegments + 1, n - from);
      GEOSCoordSequence *piece = GEOSCoordSeq_copyFromBuffer_r(geos_.h(), xy.data() + 2 * from, count, 0, 0);
      if (!piece) throw Failure("coordinates: " + geos_.last_error());
      pieces_.push_back(own(geos_, GEOSGeom_createLineString_r(geos_.h(), piece), "line"));
    }
  }

  const Geos &geos_;
  std::vector<Geom> pieces_;
  // Declared after pieces_, so it is destroyed before the geometries it indexes.
  std::unique_ptr<BoxIndex> index_;
};

// Each polygon less `cut`, those left empty dropped.
std::vector<OutFeature> each_less(const Job &job, const std::vector<Item> &polys, const GEOSGeometry *cut,
                                  bool keep_properties) {
  std::vector<OutFeature> out;
  for (auto &p : polys) {
    if (!p.geom) continue;
    Geom d = polygonal(job.geos(), job.own(GEOSDifference_r(job.h(), p.geom.get(), cut), "difference"));
    // A polygon that is wholly covered disappears from the output, so later features move up and
    // positions no longer match the input.
    if (is_empty(job.geos(), d.get())) continue;
    OutFeature f;
    f.geom = std::move(d);
    if (keep_properties) f.properties = p.properties;
    out.push_back(std::move(f));
  }
  return out;
}

std::string members_text(const char *name, const std::string &collection) {
  // Starts with a comma because collection_of appends this text right after its features array.
  return std::string(",\"") + name + "\":" + collection;
}

}  // namespace

std::string line_split_polygon(const char *split_line, const char *polygons, bool keep_properties) {
  const Input jl(split_line, "split line"), jp(polygons, "polygons");
  Job job({&jl, &jp});
  auto lines = job.take(jl, 1);
  auto polys = job.take(jp, 2);
  // One union of all the lines also puts nodes where they cross each other, so two crossing lines
  // cut a square into four pieces.
  Geom cutter = union_of(job.geos(), lines);
  std::vector<OutFeature> out;
  for (auto &p : polys) {
    if (!p.geom) continue;
    // Each piece becomes a feature of its own, with a copy of the whole polygon's properties when
    // they are kept.
    for (auto &piece : split(job.geos(), p.geom.get(), cutter.get())) {
      OutFeature f;
      f.geom = std::move(piece);
      if (keep_properties) f.properties = p.properties;
      out.push_back(std::move(f));
    }
  }
  return job.write(out);
}

std::string merge_polygon(const char *polygon1, const char *polygon2, double tolerance) {
  require_length(tolerance, "tolerance", false);
  const Input j1(polygon1, "first polygon"), j2(polygon2, "second polygon");
  Job job({&j1, &j2});
  auto a = job.take(j1, 2);
  auto b = job.take(j2, 2);
  // Each side is first dissolved into one geometry, so the second is snapped to the first as a
  // whole. The result is a single feature without properties, even when the two sides do not
  // touch.
  Geom ua = polygonal(job.geos(), union_of(job.geos(), a));
  Geom ub = polygonal(job.geos(), union_of(job.geos(), b));
  std::vector<OutFeature> out(1);
  out[0].geom = snapped_union(job.geos(), std::move(ua), ub.get(), tolerance);
  return job.write(out);
}

std::string merge_multi_polygon(const char *polygons, double tolerance) {
  require_length(tolerance, "tolerance", false);
  const Input j(polygons, "polygons");
  Job job({&j});
  auto items = job.take(j, 2);
  std::vector<OutFeature> out(1);
  // With a tolerance the parts are added one at a time, each snapped to what has been merged so
  // far, so their order affects the result and the first part stays in place. Without one, a
  // single union of everything does.
  if (tolerance > 0) {
    Geom acc;
    for (auto &it : items) {
      if (!it.geom) continue;
      for (auto &part : parts(job.geos(), it.geom.get()))
        acc = acc ? snapped_union(job.geos(), std::move(acc), part.get(), tolerance) : std::move(part);
    }
    // acc is set by now, because take throws when there is no geometry.
    out[0].geom = polygonal(job.geos(), std::move(acc));
  } else {
    out[0].geom = polygonal(job.geos(), union_of(job.geos(), items));
  }
  return job.write(out);
}

std::string buffer(const char *geometry, double distance, bool round, int quad_segs) {
  require_length(distance, "distance", true);
  if (round && (quad_segs < 1 || quad_segs > kMaxQuadSegs))
    throw Failure("segments per quarter circle must be 1.." + std::to_string(kMaxQuadSegs));
  const Input j(geometry, "geometry");
  Job job({&j});
  auto items = job.take(j, kAnyKind);
  std::vector<OutFeature> out;
  for (auto &it : items) {
    if (!it.geom) continue;
    // Features are buffered one by one and not merged, so their results may overlap. With a
    // negative distance a feature may shrink to nothing, as an 8 m strip does at -5, and is then
    // left out.
    Geom b = buffered(job.geos(), it.geom.get(), distance, round, round ? quad_segs : 8);
    if (is_empty(job.geos(), b.get())) continue;
    OutFeature f;
    f.geom = std::move(b);
    out.push_back(std::move(f));
  }
  return job.write(out);
}

std::string polygon_hole(const char *be_holed, const char *holer, bool keep_properties) {
  const Input jp(be_holed, "polygon"), jh(holer, "hole");
  Job job({&jp, &jh});
  auto polys = job.take(jp, 2);
  auto holes = job.take(jh, 2);
  // The holes are joined first, so each polygon needs a single difference however many holes there
  // are.
  Geom cut = union_of(job.geos(), holes);
  return job.write(each_less(job, polys, cut.get(), keep_properties));
}

std::string polygon_hole_line(const char *polygon, const char *line, int width, bool round, int quad_segs) {
  if (width <= 0) throw Failure("width must be positive");
  // Half the width goes to each side of the line; dividing by 2.0 keeps the fraction, so a width
  // of 3 gives 1.5 m.
  require_length(width / 2.0, "half the width", false);
  if (round && (quad_segs < 1 || quad_segs > kMaxQuadSegs))
    throw Failure("segments per quarter circle must be 1.." + std::to_string(kMaxQuadSegs));
  const Input jp(polygon, "polygon"), jl(line, "line");
  Job job({&jp, &jl});
  auto polys = job.take(jp, 2);
  auto lines = job.take(jl, 1);
  // Joining the lines first gives one corridor, even where they cross or several features carry
  // them.
  Geom path = union_of(job.geos(), lines);
  Geom corridor = buffered(job.geos(), path.get(), width / 2.0, round, round ? quad_segs : 8);
  return job.write(each_less(job, polys, corridor.get(), false));
}

std::string intersection(const char *geometry1, const char *geometry2) {
  const Input j1(geometry1, "first geometry"), j2(geometry2, "second geometry");
  Job job({&j1, &j2});
  auto a = job.take(j1, kAnyKind);
  auto b = job.take(j2, kAnyKind);
  Geom ua = union_of(job.geos(), a), ub = union_of(job.geos(), b);
  // The result keeps the lower dimension of the two inputs: a polygon and a line give lines,
  // without the points where they merely touch. Two polygons that share just an edge give no
  // polygon, and so an empty collection.
  int dim = std::min(dimension(job.geos(), ua.get()), dimension(job.geos(), ub.get()));
  Geom r = job.own(GEOSIntersection_r(job.h(), ua.get(), ub.get()), "intersection");
  r = make_valid(job.geos(), keep_dimension(job.geos(), std::move(r), dim), dim);
  std::vector<OutFeature> out;
  if (!is_empty(job.geos(), r.get())) {
    out.emplace_back();
    out.back().geom = std::move(r);
  }
  return job.write(out);
}

std::string fill_hold_around(const char *geometry, double max_hole_area) {
  require_finite(max_hole_area, "hole area", true);
  const Input j(geometry, "polygon");
  Job job({&j});
  auto items = job.take(j, 2);
  std::vector<OutFeature> out;
  for (auto &it : items) {
    if (!it.geom) continue;
    std::vector<Geom> rebuilt;
    for (auto &poly : parts(job.geos(), it.geom.get())) {
      const GEOSGeometry *shell = GEOSGetExteriorRing_r(job.h(), poly.get());
      std::vector<const GEOSGeometry *> kept;
      int n = GEOSGetNumInteriorRings_r(job.h(), poly.get());
      for (int i = 0; i < n; ++i) {
        const GEOSGeometry *hole = GEOSGetInteriorRingN_r(job.h(), poly.get(), i);
        // A hole is filled when it is smaller than the limit and kept from the limit upwards: at
        // 50, a hole of 49 goes and one of 50 stays. A limit of 0 fills none, an infinite one
        // fills them all.
        if (area(job.geos(), ring_polygon(job.geos(), hole).get()) >= max_hole_area) kept.push_back(hole);
      }
      rebuilt.push_back(polygon_from_rings(job.geos(), shell, kept));
    }
    OutFeature f;
    // When a hole is filled, another part of the same MultiPolygon that lay inside it now overlaps
    // the polygon around it; polygonal repairs that.
    f.geom = polygonal(job.geos(), rebuilt.size() == 1 ? std::move(rebuilt[0])
                                                       : collect(job.geos(), GEOS_MULTIPOLYGON, std::move(rebuilt)));
    out.push_back(std::move(f));
  }
  return job.write(out);
}

std::string check_and_fix_overlapped(const char *geometries, bool fix, double area_threshold) {
  require_finite(area_threshold, "area threshold", true);
  const Input j(geometries, "polygons");
  Job job({&j});
  // Empty input is allowed here: the features come back with a report that has no entries.
  auto items = job.take(j, 2, true);
  const std::size_t n = items.size();

  std::vector<std::vector<Geom>> taken(n);  // overlaps each later feature gives up
  std::vector<OutFeature> report;
  const BoxIndex index(job.geos(), geometries_of(items));
  for (std::size_t i = 0; i < n; ++i) {
    if (!items[i].geom) continue;
    for (std::size_t k : index.near(items[i].geom.get())) {
      // The index returns both orders of a pair and the feature itself; going on only with larger
      // indices handles each pair once.
      if (k <= i) continue;
      Geom o = polygonal(job.geos(), job.own(GEOSIntersection_r(job.h(), items[i].geom.get(), items[k].geom.get()),
                                             "intersection"));
      // Polygons that merely share an edge meet in lines, which polygonal has removed, so they end
      // here.
      if (is_empty(job.geos(), o.get())) continue;
      double a = area(job.geos(), o.get());
      // The comparison is strict: an overlap of exactly the threshold is ignored, and an infinite
      // threshold reports none.
      if (!(a > area_threshold)) continue;
      // The piece is noted and not cut off at once, so later pairs are still measured on the
      // original shapes and the report is the same with or without fix. Of three polygons sharing
      // one spot, the first keeps it and the other two give it up.
      if (fix) taken[k].push_back(clone(job.geos(), o.get()));
      OutFeature r;
      r.geom = std::move(o);
      r.properties = {{"first", i}, {"second", k}, {"area", a}};
      report.push_back(std::move(r));
    }
  }
  auto out = changed(items, taken, [&](const GEOSGeometry *g, const std::vector<const GEOSGeometry *> &pieces) {
    // The pieces a feature loses to different neighbours may overlap, so they are joined into one
    // geometry to subtract.
    Geom lost = union_all(job.geos(), pieces);
    Geom kept = polygonal(job.geos(), job.own(GEOSDifference_r(job.h(), g, lost.get()), "difference"));
    // A feature with nothing left keeps its place and properties but has a null geometry.
    return is_empty(job.geos(), kept.get()) ? Geom() : std::move(kept);
  });
  return job.write(out, members_text("overlaps", job.write(report)));
}

std::string check_and_fix_blank(const char *geometries, bool fix, double area_threshold, double tolerance) {
  require_finite(area_threshold, "area threshold", true);
  require_length(tolerance, "tolerance", false);
  const Input j(geometries, "polygons");
  Job job({&j});
  auto items = job.take(j, 2, true);
  const std::size_t n = items.size();
  const GEOSContextHandle_t h = job.h();

  std::vector<OutFeature> report;
  std::vector<std::vector<Geom>> gained(n);
  Geom all = polygonal(job.geos(), union_of(job.geos(), items));
  if (!is_empty(job.geos(), all.get())) {
    // Blank candidates: the holes of the union, and the gaps narrower than 2·tolerance
    // that a closing (grow, then shrink by the tolerance, mitred) fills.
    std::vector<Geom> candidates;
    for (auto &poly : parts(job.geos(), all.get())) {
      int holes = GEOSGetNumInteriorRings_r(h, poly.get());
      for (int i = 0; i < holes; ++i) candidates.push_back(ring_polygon(job.geos(), GEOSGetInteriorRingN_r(h, poly.get(), i)));
    }
    // Growing by the tolerance closes gaps from both sides and shrinking restores the outer edges,
    // so the difference from the original union is what got filled. A tolerance of 0.5 fills a gap
    // 0.8 wide but not one 1.2 wide.
    if (tolerance > 0) {
      Geom grown = buffered_apart(job.geos(), all.get(), tolerance);
      Geom closed = buffered_apart(job.geos(), grown.get(), -tolerance);
      candidates.push_back(polygonal(job.geos(), job.own(GEOSDifference_r(h, closed.get(), all.get()), "difference")));
    }
    // A narrow hole is found both as a hole and by the closing; the union makes it one blank, so
    // it is not reported twice.
    Geom blanks = polygonal(job.geos(), union_all(job.geos(), geometries_of(candidates)));
    // The small margin lets a polygon that touches the blank count as a neighbour even when
    // rounding in the overlays has left them slightly apart, also at a tolerance of 0.
    const double reach = tolerance + 1e-6;
    const BoxIndex index(job.geos(), geometries_of(items));
    std::vector<Geom> zones(n);  // each neighbour buffered once, when first needed
    for (auto &blank : parts(job.geos(), blanks.get())) {
      double a = area(job.geos(), blank.get());
      if (!(a > area_threshold)) continue;
      // The blank is prepared, not its neighbours: a blank may be one network of gaps
      // around every parcel, and each distance then costs log of its size.
      const Prepared prepared(job.geos(), blank.get());
      std::vector<std::size_t> neighbours;
      // The index picks by box and the distance test then decides exactly. Items without geometry
      // were not put into the index, so each k has one.
      for (std::size_t k : index.near(blank.get(), reach)) {
        char within = GEOSPreparedDistanceWithin_r(h, prepared.get(), items[k].geom.get(), reach);
        if (within == 2) throw Failure("distance: " + job.geos().last_error());
        if (within) neighbours.push_back(k);
      }
      if (neighbours.size() < 2) continue;  // a notch of one polygon, not a gap between polygons
      const Border border(job.geos(), blank.get());
      std::size_t best = n;
      // Starting below zero lets the first neighbour win even with no shared length, so best is a
      // real index after the loop. On a tie the strict comparison keeps the lower index, since
      // neighbours are in ascending order.
      double best_len = -1;
      for (std::size_t k : neighbours) {
        // Widening the neighbour by reach lets border that runs close beside it count as shared.
        // The zone is kept because a polygon may adjoin several blanks.
        if (!zones[k]) zones[k] = buffered(job.geos(), items[k].geom.get(), reach, false, 8);
        double shared = border.length_inside(zones[k].get());
        if (shared > best_len) best_len = shared, best = k;
      }
      // Cloned before the blank itself moves into the report below.
      if (fix && best < n) gained[best].push_back(clone(job.geos(), blank.get()));
      OutFeature r;
      r.geom = std::move(blank);
      r.properties = {{"area", a}, {"neighbours", neighbours}};
      if (fix) r.properties["filledInto"] = best;
      report.push_back(std::move(r));
    }
  }
  auto out = changed(items, gained, [&](const GEOSGeometry *g, std::vector<const GEOSGeometry *> pieces) {
    // The feature's own geometry joins the list, so one union merges it with all the blanks it
    // gained; pieces is taken by value to allow that.
    pieces.insert(pieces.begin(), g);
    return polygonal(job.geos(), union_all(job.geos(), pieces));
  });
  return job.write(out, members_text("blanks", job.write(report)));
}

}  // namespace morvek::geo
