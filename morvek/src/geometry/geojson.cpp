/*
 * Turns GeoJSON text into GEOS geometries with properties, and such geometries back into GeoJSON
 * text. parse_json yields a checked object; add_extent can then measure its coordinates without
 * GEOS, skipping malformed parts, while read_items runs a Reader that throws Failure at the first
 * one. Output is appended to a caller's string through a Writer. A CoordMap, when given, is
 * applied just before coordinates enter GEOS and just after they leave it. Reader and Writer each
 * reuse one coordinate buffer, so a sequence must be finished with before the next is loaded.
 */
#include "geometry/geojson.hpp"

#include "boundary.hpp"
#include "common/json_text.hpp"

#include <charconv>
#include <cmath>

namespace morvek::geo {

using nlohmann::json;

json parse_json(const char *text, const char *what) {
  // Tested first because the parser takes a string_view, which must not be built from a null
  // pointer.
  if (text == nullptr) throw Failure(std::string(what) + ": null");
  json j = parse_json_text(text, what);
  // Parsing reports bad syntax by a discarded value instead of throwing. Valid JSON such as "[1]"
  // passes this test and is refused by the next one.
  if (j.is_discarded()) throw Failure(std::string(what) + ": not JSON");
  if (!j.is_object()) throw Failure(std::string(what) + ": not a GeoJSON object");
  return j;
}

namespace {

// Nested GeometryCollections deeper than this are refused rather than recursed into.
constexpr int kMaxNesting = 16;

// Being noreturn lets callers go on without a branch, and lets Reader::geometry end on a call to
// it with no return value.
[[noreturn]] void bad(const char *what, const std::string &why) { throw Failure(std::string(what) + ": " + why); }

// The result refers into o, so o must outlive its use.
const json &member(const json &o, const char *name, const char *what) {
  auto it = o.find(name);
  if (it == o.end()) bad(what, std::string("missing \"") + name + "\"");
  return *it;
}

std::string type_of(const json &o, const char *what) {
  auto it = o.find("type");
  if (it == o.end() || !it->is_string()) bad(what, "missing \"type\"");
  return it->get<std::string>();
}

// depth is the number of array levels still above a position. Values of the wrong shape are
// skipped without an error, because reporting them is the Reader's task.
void walk_positions(const json &coords, int depth, Extent &e) {
  if (!coords.is_array()) return;
  if (depth == 0) {
    if (coords.size() >= 2 && coords[0].is_number() && coords[1].is_number()) {
      double x = coords[0].get<double>(), y = coords[1].get<double>();
      if (std::isfinite(x) && std::isfinite(y)) e.add(x, y);
    }
    return;
  }
  for (const auto &c : coords) walk_positions(c, depth - 1, e);
}

// Array levels between "coordinates" and a position: a Polygon has 2, the list of rings and the
// ring. An unknown type gives -1, which makes the caller skip the geometry.
int nesting_of(const std::string &type) {
  if (type == "Point") return 0;
  if (type == "MultiPoint" || type == "LineString") return 1;
  if (type == "MultiLineString" || type == "Polygon") return 2;
  if (type == "MultiPolygon") return 3;
  return -1;
}

void add_geometry_extent(const json &g, Extent &e, int depth = 0) {
  if (!g.is_object() || depth > kMaxNesting) return;
  auto t = g.find("type");
  if (t == g.end() || !t->is_string()) return;
  std::string type = t->get<std::string>();
  if (type == "GeometryCollection") {
    auto gs = g.find("geometries");
    if (gs != g.end() && gs->is_array())
      for (const auto &m : *gs) add_geometry_extent(m, e, depth + 1);
    return;
  }
  auto c = g.find("coordinates");
  int nesting = nesting_of(type);
  if (c != g.end() && nesting >= 0) walk_positions(*c, nesting, e);
}

// Builds GEOS geometries from parsed GeoJSON, throwing Failure prefixed with what_. It keeps
// references and pointers to the context, map and label, so these must outlive it.
class Reader {
 public:
  Reader(const Geos &geos, const CoordMap *map, const char *what) : geos_(geos), map_(map), what_(what) {}

  Geom geometry(const json &g, int depth = 0) {
    // A null geometry is legal in a Feature and comes back as an empty pointer, not as an error.
    if (g.is_null()) return nullptr;
    if (!g.is_object()) bad(what_, "geometry is not an object");
    std::string type = type_of(g, what_);
    if (type == "GeometryCollection") {
      // The outermost collection is at depth 0, so sixteen inside one another are accepted and the
      // seventeenth throws.
      if (depth >= kMaxNesting) bad(what_, "GeometryCollections nested too deep");
      const json &gs = member(g, "geometries", what_);
      if (!gs.is_array()) bad(what_, "\"geometries\" is not an array");
      std::vector<Geom> members;
      for (const auto &m : gs) {
        Geom part = geometry(m, depth + 1);
        // A null member is dropped, as it has no geometry to contribute.
        if (part) members.push_back(std::move(part));
      }
      return collect(geos_, GEOS_GEOMETRYCOLLECTION, std::move(members));
    }
    const json &c = member(g, "coordinates", what_);
    if (!c.is_array()) bad(what_, "\"coordinates\" is not an array");
    if (type == "Point") return point(c);
    if (type == "MultiPoint") return multi(c, GEOS_MULTIPOINT, [&](const json &p) { return point(p); });
    if (type == "LineString") return line(c);
    if (type == "MultiLineString") return multi(c, GEOS_MULTILINESTRING, [&](const json &l) { return line(l); });
    if (type == "Polygon") return polygon(c);
    if (type == "MultiPolygon") return multi(c, GEOS_MULTIPOLYGON, [&](const json &p) { return polygon(p); });
    bad(what_, "unknown geometry type \"" + type + "\"");
  }

 private:
  template <typename Fn>
  Geom multi(const json &c, int type_id, Fn &&part) {
    std::vector<Geom> members;
    for (const auto &m : c) {
      // Checked here because point, line and polygon test for emptiness first, and would not tell
      // a wrong type from an empty part.
      if (!m.is_array()) bad(what_, "bad coordinates");
      members.push_back(part(m));
    }
    return collect(geos_, type_id, std::move(members));
  }

  void positions(const json &c, std::vector<double> &xy) {
    xy.clear();
    xy.reserve(c.size() * 2);
    for (const auto &p : c) {
      // Values after the second, such as a height, are ignored, so the geometry is
      // two-dimensional.
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) bad(what_, "bad position");
      double x = p[0].get<double>(), y = p[1].get<double>();
      if (!std::isfinite(x) || !std::isfinite(y)) bad(what_, "position not finite");
      if (!within_range(x) || !within_range(y)) bad(what_, "position out of range");
      xy.push_back(x);
      xy.push_back(y);
    }
  }

  GEOSCoordSequence *sequence(std::vector<double> &xy) {
    std::size_t n = xy.size() / 2;
    // Maps the buffer in place, then repeats the range check, since a position that was in range
    // before can land outside it afterwards.
    if (map_) {
      map_->apply(xy.data(), n);
      for (double v : xy)
        if (!within_range(v)) bad(what_, "position out of range in the working frame");
    }
    // GEOS copies the numbers, which frees xy_ for the next part. The two zeros say there is no Z
    // or M. The caller must hand the sequence to a geometry, which then owns it.
    GEOSCoordSequence *s = GEOSCoordSeq_copyFromBuffer_r(geos_.h(), xy.data(), static_cast<unsigned>(n), 0, 0);
    if (!s) bad(what_, "coordinates: " + geos_.last_error());
    return s;
  }

  Geom point(const json &c) {
    if (c.empty()) return own(geos_, GEOSGeom_createEmptyPoint_r(geos_.h()), "point");
    // Wrapped in a one-element array so that a single position goes through the same checks as a
    // list.
    positions(json::array({c}), xy_);
    return own(geos_, GEOSGeom_createPoint_r(geos_.h(), sequence(xy_)), "point");
  }

  Geom line(const json &c) {
    if (c.empty()) return own(geos_, GEOSGeom_createEmptyLineString_r(geos_.h()), "line");
    positions(c, xy_);
    if (xy_.size() < 4) bad(what_, "a LineString needs two positions");
    return own(geos_, GEOSGeom_createLineString_r(geos_.h(), sequence(xy_)), "line");
  }

  GEOSGeometry *ring(const json &c) {
    if (!c.is_array()) bad(what_, "bad ring");
    positions(c, xy_);
    std::size_t n = xy_.size();
    // An unclosed ring is closed by repeating its first position, compared exactly and before
    // mapping. Three corners become four positions, or 8 numbers, and pass the test below; two
    // corners become 6 numbers and throw.
    if (n >= 2 && (xy_[0] != xy_[n - 2] || xy_[1] != xy_[n - 1])) {
      xy_.push_back(xy_[0]);
      xy_.push_back(xy_[1]);
    }
    if (xy_.size() < 8) bad(what_, "a ring needs four positions");
    GEOSGeometry *r = GEOSGeom_createLinearRing_r(geos_.h(), sequence(xy_));
    if (!r) bad(what_, "ring: " + geos_.last_error());
    return r;
  }

  Geom polygon(const json &c) {
    if (c.empty()) return own(geos_, GEOSGeom_createEmptyPolygon_r(geos_.h()), "polygon");
    std::vector<Geom> rings;  // owned until the polygon takes them
    for (const auto &r : c) rings.push_back(Geom(ring(r), GeomDeleter{geos_.h()}));
    std::vector<GEOSGeometry *> holes;
    // The first ring is the shell and the rest are holes; rings[0] exists because an empty array
    // has already returned.
    for (std::size_t i = 1; i < rings.size(); ++i) holes.push_back(rings[i].get());
    GEOSGeometry *p = GEOSGeom_createPolygon_r(geos_.h(), rings[0].get(), holes.data(),
                                               static_cast<unsigned>(holes.size()));
    // The new polygon now owns its rings, so the unique pointers must let go or they would be
    // freed twice.
    if (p)
      for (auto &r : rings) r.release();
    return own(geos_, p, "polygon");
  }

  const Geos &geos_;
  const CoordMap *map_;
  const char *what_;
  std::vector<double> xy_;
};

// Makes the result an object in every case: missing or null becomes {}, and a bare 5 becomes
// {"value":5}.
json properties_of(const json &feature) {
  auto p = feature.find("properties");
  if (p == feature.end() || p->is_null()) return json::object();
  if (p->is_object()) return *p;
  return json::object({{"value", *p}});  // a non-object value is kept, not lost
}

}  // namespace

// Widens e and never resets it, so several inputs can be gathered into one extent. Input without
// usable positions leaves it unchanged.
void add_extent(const json &geojson, Extent &e) {
  // Only the members read_items accepts are walked: a collection nested in a collection
  // is refused there, so it is not descended into here.
  auto geometry_of = [&](const json &feature) {
    if (!feature.is_object()) return;
    auto g = feature.find("geometry");
    if (g != feature.end()) add_geometry_extent(*g, e);
  };
  if (!geojson.is_object()) return;
  auto t = geojson.find("type");
  if (t == geojson.end() || !t->is_string()) return;
  if (*t == "FeatureCollection") {
    auto fs = geojson.find("features");
    if (fs != geojson.end() && fs->is_array())
      for (const auto &f : *fs) geometry_of(f);
  } else if (*t == "Feature") {
    geometry_of(geojson);
  } else {
    add_geometry_extent(geojson, e);
  }
}

std::vector<Item> read_items(const Geos &geos, const json &geojson, const CoordMap *map, const char *what) {
  Reader reader(geos, map, what);
  std::vector<Item> items;
  auto feature = [&](const json &f) {
    if (!f.is_object() || type_of(f, what) != "Feature") bad(what, "a member of \"features\" is not a Feature");
    Item it;
    // The "geometry" member must be present but may be null. Such a feature still becomes an item,
    // so items match the features in number and order.
    it.geom = reader.geometry(member(f, "geometry", what));
    it.properties = properties_of(f);
    items.push_back(std::move(it));
  };
  std::string type = type_of(geojson, what);
  if (type == "FeatureCollection") {
    const json &fs = member(geojson, "features", what);
    if (!fs.is_array()) bad(what, "\"features\" is not an array");
    for (const auto &f : fs) feature(f);
  } else if (type == "Feature") {
    feature(geojson);
  } else {
    // A bare geometry becomes a single item whose properties keep their default.
    Item it;
    it.geom = reader.geometry(geojson);
    items.push_back(std::move(it));
  }
  return items;
}

// Output -------------------------------------------------------------------------------

void append_number(std::string &out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Negative zero compares equal to 0, so the assignment replaces it with positive zero.
  if (v == 0) v = 0;  // no "-0"
  // Shortest text that reads back as the same double; plain decimals in the range of
  // coordinates and areas ("500000", not "5e+05").
  char buf[64];
  double a = std::fabs(v);
  // Fixed notation is kept to magnitudes where it stays short, which also bounds the text to fit
  // buf; 1e20 takes the general form. Zero does too, and still prints as "0".
  auto fmt = a >= 1e-5 && a < 1e15 ? std::chars_format::fixed : std::chars_format::general;
  auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
  out.append(buf, r.ptr);
}

void append_positions(std::string &out, const double *xy, std::size_t n) {
  out += '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '[';
    append_number(out, xy[2 * i]);
    out += ',';
    append_number(out, xy[2 * i + 1]);
    out += ']';
  }
  out += ']';
}

// Expects a closed ring, with n counting the repeated last position. Fewer than four positions, or
// a zero area, leave the order alone because there is no direction to judge.
void orient_ring(double *xy, std::size_t n, bool ccw) {
  if (n < 4) return;
  double twice_area = 0;
  // Shoelace sum, positive for counter-clockwise. The ring (0,0) (4,0) (4,3) (0,0) adds 0 + 12 + 0
  // = 12, twice its area of 6; with ccw false it would be reversed.
  for (std::size_t i = 0; i + 1 < n; ++i) twice_area += xy[2 * i] * xy[2 * i + 3] - xy[2 * i + 2] * xy[2 * i + 1];
  if ((twice_area > 0) == ccw || twice_area == 0) return;
  // Swapping whole positions from both ends keeps the ring closed, since its first and last are
  // equal.
  for (std::size_t a = 0, b = n - 1; a < b; ++a, --b) {
    std::swap(xy[2 * a], xy[2 * b]);
    std::swap(xy[2 * a + 1], xy[2 * b + 1]);
  }
}

namespace {

// Appends one geometry as GeoJSON, recursing for collections. The text is written as it goes, so a
// throw leaves an unfinished piece in out_ that the caller must discard.
class Writer {
 public:
  Writer(std::string &out, const Geos &geos, const CoordMap *map) : out_(out), geos_(geos), map_(map) {}

  void geometry(const GEOSGeometry *g) {
    int t = GEOSGeomTypeId_r(geos_.h(), g);
    switch (t) {
      case GEOS_POINT:
        out_ += "{\"type\":\"Point\",\"coordinates\":";
        point_coords(g);
        break;
      case GEOS_LINESTRING:
      // GeoJSON has no type for a ring on its own, so it is written as a closed LineString.
      case GEOS_LINEARRING:
        out_ += "{\"type\":\"LineString\",\"coordinates\":";
        seq(GEOSGeom_getCoordSeq_r(geos_.h(), g), 0);
        break;
      case GEOS_POLYGON:
        out_ += "{\"type\":\"Polygon\",\"coordinates\":";
        polygon_coords(g);
        break;
      case GEOS_MULTIPOINT:
        out_ += "{\"type\":\"MultiPoint\",\"coordinates\":";
        members(g, [&](const GEOSGeometry *m) { point_coords(m); });
        break;
      case GEOS_MULTILINESTRING:
        out_ += "{\"type\":\"MultiLineString\",\"coordinates\":";
        members(g, [&](const GEOSGeometry *m) { seq(GEOSGeom_getCoordSeq_r(geos_.h(), m), 0); });
        break;
      case GEOS_MULTIPOLYGON:
        out_ += "{\"type\":\"MultiPolygon\",\"coordinates\":";
        members(g, [&](const GEOSGeometry *m) { polygon_coords(m); });
        break;
      case GEOS_GEOMETRYCOLLECTION:
        out_ += "{\"type\":\"GeometryCollection\",\"geometries\":";
        members(g, [&](const GEOSGeometry *m) { geometry(m); });
        break;
      default:
        throw Failure("unsupported geometry type");
    }
    out_ += '}';
  }

 private:
  template <typename Fn>
  void members(const GEOSGeometry *g, Fn &&each) {
    out_ += '[';
    int n = GEOSGetNumGeometries_r(geos_.h(), g);
    bool first = true;
    for (int i = 0; i < n; ++i) {
      const GEOSGeometry *m = GEOSGetGeometryN_r(geos_.h(), g, i);
      // Empty parts are left out, so the comma depends on whether something was written before,
      // not on the index i.
      if (is_empty(geos_, m)) continue;
      if (!first) out_ += ',';
      first = false;
      each(m);
    }
    out_ += ']';
  }

  void point_coords(const GEOSGeometry *g) {
    if (is_empty(geos_, g)) {
      out_ += "[]";
      return;
    }
    fetch(GEOSGeom_getCoordSeq_r(geos_.h(), g));
    out_ += '[';
    append_number(out_, xy_[0]);
    out_ += ',';
    append_number(out_, xy_[1]);
    out_ += ']';
  }

  // Loads a sequence into xy_ as x,y pairs, already mapped, replacing what the buffer held.
  void fetch(const GEOSCoordSequence *s) {
    unsigned n = 0;
    if (!s || !GEOSCoordSeq_getSize_r(geos_.h(), s, &n)) throw Failure("coordinates unreadable");
    xy_.resize(2 * static_cast<std::size_t>(n));
    if (n && !GEOSCoordSeq_copyToBuffer_r(geos_.h(), s, xy_.data(), 0, 0)) throw Failure("coordinates unreadable");
    if (map_) map_->apply(xy_.data(), n);
  }

  // orient: 0 leave, 1 counter-clockwise, -1 clockwise
  void seq(const GEOSCoordSequence *s, int orient) {
    fetch(s);
    // Direction is judged after mapping, because a map that mirrors an axis would turn the ring
    // around.
    if (orient) orient_ring(xy_.data(), xy_.size() / 2, orient > 0);
    append_positions(out_, xy_.data(), xy_.size() / 2);
  }

  void polygon_coords(const GEOSGeometry *g) {
    out_ += '[';
    if (!is_empty(geos_, g)) {
      // Shells are written counter-clockwise and holes clockwise, whatever order GEOS holds them
      // in.
      seq(GEOSGeom_getCoordSeq_r(geos_.h(), GEOSGetExteriorRing_r(geos_.h(), g)), 1);
      int holes = GEOSGetNumInteriorRings_r(geos_.h(), g);
      for (int i = 0; i < holes; ++i) {
        out_ += ',';
        seq(GEOSGeom_getCoordSeq_r(geos_.h(), GEOSGetInteriorRingN_r(geos_.h(), g, i)), -1);
      }
    }
    out_ += ']';
  }

  std::string &out_;
  const Geos &geos_;
  const CoordMap *map_;
  std::vector<double> xy_;
};

}  // namespace

// Both a missing and an empty geometry become null, so an empty polygon read in does not come out
// as a Polygon.
void append_geometry(std::string &out, const Geos &geos, const GEOSGeometry *g, const CoordMap *map) {
  if (!g || is_empty(geos, g)) {
    out += "null";
    return;
  }
  Writer(out, geos, map).geometry(g);
}

void append_feature(std::string &out, const Geos &geos, std::string_view properties, const GEOSGeometry *g,
                    const CoordMap *map) {
  out += "{\"type\":\"Feature\",\"properties\":";
  // Inserted as it stands, so properties must already be complete JSON text.
  out += properties;
  out += ",\"geometry\":";
  append_geometry(out, geos, g, map);
  out += '}';
}

std::string feature_collection(const Geos &geos, const std::vector<OutFeature> &features, const CoordMap *map,
                               const std::string &extra_members) {
  auto write = [&](std::string &out, const OutFeature &f) {
    // The replace handler swaps invalid UTF-8 for a substitute character, where the default would
    // throw. The dumped string is a temporary that lives until append_feature returns, long enough
    // for the view taken of it.
    append_feature(out, geos, f.properties.is_object() ? f.properties.dump(-1, ' ', false, json::error_handler_t::replace) : "{}",
                   f.geom.get(), map);
  };
  return collection_of(features, write, extra_members);
}

}  // namespace morvek::geo
