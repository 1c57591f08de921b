/*
 * Reads shapefiles through GDAL/OGR and returns GeoJSON text: a whole layer, a layer cut to a clip
 * polygon, or clipped polygons combined with an existing set or a second shapefile. Every entry
 * point opens its layer through open_shapefile and settles the coordinate system with source_srs.
 * read_shp then streams features from OGR to text, while the others collect GEOS geometries in a
 * ClipRun through clip_layer. Clipping and overlay run in a shapefile's own coordinates, and the
 * clipped features change to WGS84 only as they are written. Errors leave as Failure; features
 * that are merely skipped or nulled for bad geometry are counted and logged.
 */
#include "shapefile/shapefile.hpp"

#include "boundary.hpp"
#include "geometry/geojson.hpp"
#include "geometry/geos_handle.hpp"
#include "shapefile/gdal_env.hpp"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace morvek::shp {

using geo::Geom;
using geo::Geos;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int kWgs84 = 4326;

// Owners of GDAL handles ------------------------------------------------------------------

struct SrsDeleter {
  void operator()(OGRSpatialReferenceH h) const { OSRDestroySpatialReference(h); }
};
using Srs = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, SrsDeleter>;

struct CtDeleter {
  void operator()(OGRCoordinateTransformationH h) const { OCTDestroyCoordinateTransformation(h); }
};
using Ct = std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>, CtDeleter>;

struct DatasetDeleter {
  void operator()(GDALDatasetH h) const { GDALClose(h); }
};
using Dataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, DatasetDeleter>;

struct FeatureDeleter {
  void operator()(OGRFeatureH h) const { OGR_F_Destroy(h); }
};
using Feature = std::unique_ptr<std::remove_pointer_t<OGRFeatureH>, FeatureDeleter>;

// Longitude before latitude, whatever the authority says.
Srs traditional(OGRSpatialReferenceH h) {
  // Takes ownership of h, so a caller must pass a new or cloned handle, not one that a layer still
  // owns.
  Srs s(h);
  // EPSG defines 4326 with latitude first and GDAL 3 follows that order by default. Without this
  // call a point at 102 east, 25 north would be taken as (25, 102) and land in the wrong place.
  OSRSetAxisMappingStrategy(s.get(), OAMS_TRADITIONAL_GIS_ORDER);
  return s;
}

Srs epsg(int code, const GdalErrors &errors) {
  Srs s = traditional(OSRNewSpatialReference(nullptr));
  if (OSRImportFromEPSG(s.get(), code) != OGRERR_NONE)
    throw Failure(errors.with_last("EPSG:" + std::to_string(code) + " is not known to PROJ"));
  return s;
}

Ct transformation(OGRSpatialReferenceH from, OGRSpatialReferenceH to, const GdalErrors &errors) {
  // GDAL copies both systems into the transformation, so from and to may be destroyed while it is
  // still in use. clip_layer relies on this: its WGS84 object ends with the function, the maps
  // live on in the ClipRun.
  Ct ct(OCTNewCoordinateTransformation(from, to));
  if (!ct) throw Failure(errors.with_last("no coordinate transformation"));
  return ct;
}

// A GDAL coordinate transformation as a CoordMap for the GeoJSON readers and writers.
class OgrMap : public geo::CoordMap {
 public:
  explicit OgrMap(Ct ct) : ct_(std::move(ct)) {}
  // Converts n interleaved x, y pairs in place. They are split into two arrays for GDAL and then
  // woven together again. A failing pair throws, and by then the pairs before it have already been
  // overwritten.
  void apply(double *xy, std::size_t n) const override {
    if (n == 0) return;
    x_.resize(n);
    y_.resize(n);
    ok_.resize(n);
    for (std::size_t i = 0; i < n; ++i) x_[i] = xy[2 * i], y_[i] = xy[2 * i + 1];
    // The flag of each point is what counts here, so one bad position among many is still noticed
    // in the loop below.
    OCTTransformEx(ct_.get(), static_cast<int>(n), x_.data(), y_.data(), nullptr, ok_.data());
    for (std::size_t i = 0; i < n; ++i) {
      if (!ok_[i] || !std::isfinite(x_[i]) || !std::isfinite(y_[i])) throw Failure("coordinate transformation failed");
      xy[2 * i] = x_[i], xy[2 * i + 1] = y_[i];
    }
  }
  OGRCoordinateTransformationH handle() const { return ct_.get(); }

 private:
  Ct ct_;
  // Scratch buffers kept between calls to spare allocations. Because apply changes them although
  // it is const, one OgrMap must not be used by two threads at once.
  mutable std::vector<double> x_, y_;
  mutable std::vector<int> ok_;
};

// Opening ---------------------------------------------------------------------------------

bool ends_with_shp(const std::string &p) {
  if (p.size() < 4) return false;
  std::string ext = p.substr(p.size() - 4);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char holds for non-ASCII bytes in a path.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".shp";
}

// The sibling file with the given extension in either letter case, or "".
std::string sibling(const std::string &shp, const char *lower, const char *upper) {
  // Drops the last four characters unchecked, so the path has to end in .shp, as open_shapefile
  // makes sure before it asks for the encoding.
  std::string base = shp.substr(0, shp.size() - 4);
  std::error_code ec;
  for (const char *ext : {lower, upper}) {
    std::string p = base + ext;
    if (fs::is_regular_file(fs::path(p), ec)) return p;
  }
  return std::string();
}

// Tells whether the bytes have the shape of UTF-8: a lead byte in a permitted range followed by
// the right number of 10xxxxxx bytes. ascii_only reports whether a byte of 0x80 or above was met;
// empty input counts as valid and ASCII.
bool valid_utf8(const unsigned char *s, std::size_t n, bool &ascii_only) {
  ascii_only = true;
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    ascii_only = false;
    // The lead byte gives the length: 0xE4 starts three bytes, 0xC3 two. 0xC0 and 0xC1 could only
    // start overlong forms and 0xF5 upwards would exceed the Unicode range, so they get 0 and end
    // the check.
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (len == 0) return false;
    if (i + len > n) return true;  // cut by the sample's end
    for (std::size_t k = 1; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The layer belongs to the dataset and is valid only while ds is open, so the two travel together.
struct Opened {
  Dataset ds;
  OGRLayerH layer = nullptr;
};

// Checks the path completely before GDAL is started, then opens the file read-only. Every failure
// throws, so a returned Opened has both a dataset and a layer.
Opened open_shapefile(const char *path_text, const GdalErrors &errors) {
  std::string path = arg(path_text, "shapefile path");
  if (path.empty()) throw Failure("empty shapefile path");
  // GDAL's virtual file systems (/vsicurl/, /vsizip/...) would reach beyond a local file.
  if (path.rfind("/vsi", 0) == 0) throw Failure("not a local file: " + path);
  if (!ends_with_shp(path)) throw Failure("not a .shp file: " + path);
  std::error_code ec;
  // A directory fails here too, which matters because GDAL's shapefile driver would open a folder
  // as a dataset. The error_code overload turns file system errors into a plain "no".
  if (!fs::is_regular_file(fs::path(path), ec)) throw Failure("no such shapefile: " + path);
  ensure_gdal();
  std::string encoding = dbf_encoding(path);
  // options below points into this string, so it has to stay alive until GDALOpenEx returns.
  std::string option = "ENCODING=" + encoding;
  // Naming one driver keeps GDAL from trying its other formats on a file that merely ends in .shp.
  const char *drivers[] = {"ESRI Shapefile", nullptr};
  const char *options[] = {option.c_str(), nullptr};
  Opened o;
  o.ds.reset(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers,
                        encoding.empty() ? nullptr : options, nullptr));
  if (!o.ds) throw Failure(errors.with_last("cannot open shapefile " + path));
  o.layer = GDALDatasetGetLayer(o.ds.get(), 0);
  if (!o.layer) throw Failure("shapefile without a layer: " + path);
  return o;
}

// The layer's coordinate system: its .prj, or WGS84 when it has none and its extent lies
// within longitude/latitude; null when unknown.
Srs source_srs(OGRLayerH layer, const GdalErrors &errors) {
  // The layer keeps ownership of its system, so a clone is taken; otherwise the change of axis
  // order would alter the layer's copy and the Srs would destroy it.
  if (OGRSpatialReferenceH s = OGR_L_GetSpatialRef(layer)) return traditional(OSRClone(s));
  OGREnvelope env;
  // The 1 makes OGR compute the extent even if that is costly. An extent of 102 to 103 by 24 to 25
  // passes as degrees; one with MaxX 500000 does not, and the caller gets null.
  if (OGR_L_GetExtent(layer, &env, 1) == OGRERR_NONE && env.MinX >= -180 && env.MaxX <= 180 && env.MinY >= -90 &&
      env.MaxY <= 90)
    return epsg(kWgs84, errors);
  return nullptr;
}

// Attributes ------------------------------------------------------------------------------

class Properties {
 public:
  // Prepares the JSON text of each field name with its colon once, so that append only has to copy
  // it for each feature. Entry i of keys_ and types_ belongs to OGR field i.
  explicit Properties(OGRLayerH layer) {
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    int n = OGR_FD_GetFieldCount(defn);
    for (int i = 0; i < n; ++i) {
      OGRFieldDefnH fd = OGR_FD_GetFieldDefn(defn, i);
      std::string key;
      geo::append_string(key, OGR_Fld_GetNameRef(fd));
      key += ':';
      keys_.push_back(std::move(key));
      types_.push_back(OGR_Fld_GetType(fd));
    }
  }

  void append(std::string &out, OGRFeatureH f) const {
    out += '{';
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i) out += ',';
      out += keys_[i];
      int k = static_cast<int>(i);
      // Covers both a field that was never set and one stored as null; the key stays, so every
      // feature of a layer has the same members.
      if (!OGR_F_IsFieldSetAndNotNull(f, k)) {
        out += "null";
        continue;
      }
      switch (types_[i]) {
        case OFTInteger:
        case OFTInteger64: {
          // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
          // always fits. to_chars writes no terminator, hence the append up to r.ptr.
          char buf[24];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(OGR_F_GetFieldAsInteger64(f, k)));
          out.append(buf, r.ptr);
          break;
        }
        case OFTReal:
          geo::append_number(out, OGR_F_GetFieldAsDouble(f, k));
          break;
        // OGR's own text for a date uses slashes, as in 2021/03/05, so the parts are fetched and
        // put together as 2021-03-05. Other types without a case of their own use OGR's text as it
        // is.
        case OFTDate: {
          int y = 0, m = 0, d = 0, hh = 0, mm = 0, tz = 0;
          float ss = 0;
          OGR_F_GetFieldAsDateTimeEx(f, k, &y, &m, &d, &hh, &mm, &ss, &tz);
          char buf[16];
          std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
          geo::append_string(out, buf);
          break;
        }
        default:
          geo::append_string(out, OGR_F_GetFieldAsString(f, k));
      }
    }
    out += '}';
  }

 private:
  std::vector<std::string> keys_;
  std::vector<OGRFieldType> types_;
};

// OGR geometry -> GeoJSON (read_shp writes straight from OGR, without GEOS) ---------------

class OgrWriter {
 public:
  // Holds the caller's string by reference, so the string must outlive the writer. read_shp
  // appends to the same string between calls, and the pieces follow each other in call order.
  explicit OgrWriter(std::string &out) : out_(out) {}

  void geometry(OGRGeometryH g) {
    // A missing or empty geometry becomes JSON null. read_shp also uses this by passing null for a
    // geometry that could not be transformed.
    if (!g || OGR_G_IsEmpty(g)) {
      out_ += "null";
      return;
    }
    // Flattening removes the Z and M variants from the type code, so a 3D polygon takes the same
    // case as a flat one; only x and y are written.
    switch (wkbFlatten(OGR_G_GetGeometryType(g))) {
      case wkbPoint:
        out_ += "{\"type\":\"Point\",\"coordinates\":";
        point(g);
        break;
      case wkbLineString:
        out_ += "{\"type\":\"LineString\",\"coordinates\":";
        points(g, 0);
        break;
      case wkbPolygon:
        out_ += "{\"type\":\"Polygon\",\"coordinates\":";
        polygon(g);
        break;
      case wkbMultiPoint:
        out_ += "{\"type\":\"MultiPoint\",\"coordinates\":";
        members(g, [&](OGRGeometryH m) { point(m); });
        break;
      case wkbMultiLineString:
        out_ += "{\"type\":\"MultiLineString\",\"coordinates\":";
        members(g, [&](OGRGeometryH m) { points(m, 0); });
        break;
      case wkbMultiPolygon:
        out_ += "{\"type\":\"MultiPolygon\",\"coordinates\":";
        members(g, [&](OGRGeometryH m) { polygon(m); });
        break;
      case wkbGeometryCollection:
        out_ += "{\"type\":\"GeometryCollection\",\"geometries\":";
        members(g, [&](OGRGeometryH m) { geometry(m); });
        break;
      default:
        throw Failure("unsupported geometry type in shapefile");
    }
    out_ += '}';
  }

 private:
  // Writes the non-empty members as an array, calling each for the text of one member.
  template <typename Fn>
  void members(OGRGeometryH g, Fn &&each) {
    out_ += '[';
    int n = OGR_G_GetGeometryCount(g);
    bool first = true;
    for (int i = 0; i < n; ++i) {
      OGRGeometryH m = OGR_G_GetGeometryRef(g, i);
      if (OGR_G_IsEmpty(m)) continue;
      // The comma depends on what has been written, not on i: with an empty member 0, testing i
      // would put a comma before the first entry.
      if (!first) out_ += ',';
      first = false;
      each(m);
    }
    out_ += ']';
  }

  void point(OGRGeometryH g) {
    out_ += '[';
    geo::append_number(out_, OGR_G_GetX(g, 0));
    out_ += ',';
    geo::append_number(out_, OGR_G_GetY(g, 0));
    out_ += ']';
  }

  // orient is 0 for a line, whose direction must stay, 1 for an outer ring and -1 for a hole.
  // Rings need it because shapefiles store outer rings clockwise, while GeoJSON wants them
  // counterclockwise.
  void points(OGRGeometryH g, int orient) {
    int n = OGR_G_GetPointCount(g);
    xy_.resize(2 * static_cast<std::size_t>(n));
    // Both strides are 16 bytes, with y starting one double later, so three points fill the buffer
    // as x0 y0 x1 y1 x2 y2. With no points there is no buffer to point into, hence the test.
    if (n) OGR_G_GetPoints(g, xy_.data(), 2 * sizeof(double), xy_.data() + 1, 2 * sizeof(double), nullptr, 0);
    if (orient) geo::orient_ring(xy_.data(), n, orient > 0);
    geo::append_positions(out_, xy_.data(), n);
  }

  void polygon(OGRGeometryH g) {
    out_ += '[';
    int n = OGR_G_GetGeometryCount(g);
    for (int i = 0; i < n; ++i) {
      if (i) out_ += ',';
      // OGR keeps the outer ring at index 0 and the holes after it.
      points(OGR_G_GetGeometryRef(g, i), i == 0 ? 1 : -1);
    }
    out_ += ']';
  }

  std::string &out_;
  std::vector<double> xy_;
};

// Clipping ---------------------------------------------------------------------------------

struct Clipped {
  Geom geom;  // in the shapefile's coordinates
  std::string properties;
};

// What clip_layer hands on. The two maps are either both set or both null. They sit behind
// pointers so their addresses survive a move of the run, since OutFeature borrows them.
struct ClipRun {
  std::vector<Clipped> features;
  Srs srs;                           // the shapefile's coordinate system
  std::unique_ptr<OgrMap> to_wgs84;  // null when the shapefile is in WGS84
  std::unique_ptr<OgrMap> from_wgs84;
  int dimension = -1;                // of the layer's geometry, -1 when mixed or unknown
};

// Goes by the type the layer declares, not by its features. A single and a multi type give the
// same number, as a polygon layer may hold multipolygons.
int layer_dimension(OGRLayerH layer) {
  switch (wkbFlatten(OGR_L_GetGeomType(layer))) {
    case wkbPoint:
    case wkbMultiPoint:
      return 0;
    case wkbLineString:
    case wkbMultiLineString:
      return 1;
    case wkbPolygon:
    case wkbMultiPolygon:
      return 2;
    default:
      return -1;
  }
}

// The union of the polygons of a GeoJSON text, valid, in the coordinates `map` gives.
Geom polygon_union(const Geos &geos, const json &j, const geo::CoordMap *map, const char *what, bool allow_empty) {
  auto items = geo::read_items(geos, j, map, what);
  std::vector<Geom> polys;
  for (auto &it : items) {
    if (!it.geom || geo::is_empty(geos, it.geom.get())) continue;
    // Each part is checked because a collection reports the highest dimension among its members: a
    // polygon together with a line would pass as 2 if only the whole were asked.
    for (auto &p : geo::parts(geos, it.geom.get()))
      if (geo::dimension(geos, p.get()) != 2) throw Failure(std::string(what) + ": expected polygons");
    polys.push_back(geo::make_valid(geos, std::move(it.geom), 2));
  }
  // A clip polygon must exist, whereas join_polygon allows an empty set of existing polygons,
  // since then nothing has to be cut away.
  if (polys.empty() && !allow_empty) throw Failure(std::string(what) + ": no geometry");
  // Borrowed pointers for the union call; polys keeps the geometries alive until it is done.
  std::vector<const GEOSGeometry *> raw;
  for (auto &p : polys) raw.push_back(p.get());
  return geo::make_valid(geos, geo::keep_dimension(geos, geo::union_all(geos, raw), 2), 2);
}

// One GEOS reader for all features of a run, released by the destructor even when the loop in
// clip_layer throws. It keeps a reference to geos, which must outlive it.
struct WkbReader {
  const Geos &geos;
  GEOSWKBReader *r;
  explicit WkbReader(const Geos &g) : geos(g), r(GEOSWKBReader_create_r(g.h())) {
    if (!r) throw Failure("WKB reader: " + g.last_error());
  }
  ~WkbReader() { GEOSWKBReader_destroy_r(geos.h(), r); }
};

// Returns the layer's features cut to the clip polygon, with attributes already turned into JSON
// text. Candidates are narrowed by bounding box, then tested exactly against the prepared clip
// polygon, and only those that cross its boundary or touch it go through an intersection.
ClipRun clip_layer(const Geos &geos, const char *path, const json &clipper, bool fix_invalid, const char *what) {
  GdalErrors errors;
  Opened o = open_shapefile(path, errors);
  Srs src = source_srs(o.layer, errors);
  // The clip polygon arrives in WGS84 and has to be mapped into the layer's system, which is
  // impossible when that system is unknown.
  if (!src) throw Failure(std::string(what) + ": shapefile without .prj in projected coordinates");
  Srs wgs84 = epsg(kWgs84, errors);
  ClipRun run;
  run.dimension = layer_dimension(o.layer);
  // When the layer is in WGS84 already both maps stay null, which the later steps take as "leave
  // the coordinates alone".
  if (!OSRIsSame(src.get(), wgs84.get())) {
    run.from_wgs84 = std::make_unique<OgrMap>(transformation(wgs84.get(), src.get(), errors));
    run.to_wgs84 = std::make_unique<OgrMap>(transformation(src.get(), wgs84.get(), errors));
  }
  run.srs = std::move(src);
  // The clip polygon is moved to the features, not the features to it, so features wholly inside
  // keep their stored coordinates exactly.
  Geom clip = polygon_union(geos, clipper, run.from_wgs84.get(), "clip polygon", false);
  double x0, y0, x1, y1;
  if (!GEOSGeom_getExtent_r(geos.h(), clip.get(), &x0, &y0, &x1, &y1)) throw Failure("clip polygon extent");
  // The filter only compares with a rectangle, so features outside the clip polygon can still come
  // through; the exact tests in the loop drop them.
  OGR_L_SetSpatialFilterRect(o.layer, x0, y0, x1, y1);
  OGR_L_ResetReading(o.layer);

  // Prepared once because the same clip polygon is tested against every feature. It refers to
  // clip, which therefore has to live as long.
  geo::Prepared prep(geos, clip.get());
  WkbReader reader(geos);
  Properties props(o.layer);
  std::vector<unsigned char> wkb;
  std::size_t invalid = 0, repaired = 0;
  // Each feature is owned by f and freed at the end of its pass; g belongs to it and must not be
  // used later.
  while (Feature f{OGR_L_GetNextFeature(o.layer)}) {
    OGRGeometryH g = OGR_F_GetGeometryRef(f.get());
    if (!g || OGR_G_IsEmpty(g)) continue;
    wkb.resize(static_cast<std::size_t>(OGR_G_WkbSize(g)));
    if (OGR_G_ExportToIsoWkb(g, wkbNDR, wkb.data()) != OGRERR_NONE) continue;
    Geom geom = geo::own_nullable(geos, GEOSWKBReader_read_r(geos.h(), reader.r, wkb.data(), wkb.size()));
    if (!geom) continue;
    // Taken before repair and intersection, since both can yield pieces of a lower dimension that
    // must not end up among the results.
    int dim = geo::dimension(geos, geom.get());
    if (!geo::is_valid(geos, geom.get())) {
      if (!fix_invalid) {
        ++invalid;
        continue;
      }
      geom = geo::make_valid(geos, std::move(geom), dim);
      ++repaired;
      if (geo::is_empty(geos, geom.get())) continue;
    }
    // True only if the feature lies inside without touching the boundary; it then needs no
    // intersection and stays unchanged. GEOS predicates answer 2 for an error, which would
    // otherwise count as true.
    char inside = GEOSPreparedContainsProperly_r(geos.h(), prep.get(), geom.get());
    if (inside == 2) throw Failure("contains: " + geos.last_error());
    if (!inside) {
      char touches = GEOSPreparedIntersects_r(geos.h(), prep.get(), geom.get());
      if (touches == 2) throw Failure("intersects: " + geos.last_error());
      if (!touches) continue;
      // A parcel that merely shares an edge with the clip polygon also intersects it, but the
      // result is a line. Keeping only the original dimension leaves nothing of it, and the test
      // for empty drops the feature.
      geom = geo::own(geos, GEOSIntersection_r(geos.h(), geom.get(), clip.get()), "intersection");
      geom = geo::make_valid(geos, geo::keep_dimension(geos, std::move(geom), dim), dim);
      if (geo::is_empty(geos, geom.get())) continue;
    }
    Clipped c;
    c.geom = std::move(geom);
    props.append(c.properties, f.get());
    run.features.push_back(std::move(c));
  }
  if (invalid) log_line(what, std::to_string(invalid) + " invalid feature(s) left out of " + path);
  if (repaired) log_line(what, std::to_string(repaired) + " invalid feature(s) repaired in " + path);
  return run;
}

// A geometry in the coordinates `map` gives (a copy when map is null).
Geom mapped(const Geos &geos, const GEOSGeometry *g, const OgrMap *map) {
  if (!map) return geo::clone(geos, g);
  struct Ctx {
    const OgrMap *map;
  } ctx{map};
  auto cb = [](double *x, double *y, void *user) -> int {
    // GEOS calls this from C code, which an exception must not cross. A failed position is
    // reported as 0 instead, and GEOS then gives up the whole transformation.
    try {
      double xy[2] = {*x, *y};
      static_cast<Ctx *>(user)->map->apply(xy, 1);
      *x = xy[0], *y = xy[1];
      return 1;
    } catch (...) {
      return 0;
    }
  };
  return geo::own(geos, GEOSGeom_transformXY_r(geos.h(), g, cb, &ctx), "coordinate transformation");
}

// to_wgs84 is borrowed from a ClipRun, which must stay alive until collection has written the
// features.
struct OutFeature {
  Geom geom;
  std::string properties;
  const geo::CoordMap *to_wgs84 = nullptr;  // null: geom is in WGS84 already
};

std::string collection(const Geos &geos, const std::vector<OutFeature> &features) {
  return geo::collection_of(features, [&](std::string &out, const OutFeature &f) {
    geo::append_feature(out, geos, f.properties, f.geom.get(), f.to_wgs84);
  });
}

// Clipped polygon features with the area of `taken` removed, empties dropped. The overlay
// runs in the coordinates of `frame` (whose shapefile's system `taken` is in), so features
// that share edges there keep sharing them exactly.
void add_remainders(const Geos &geos, ClipRun &run, const ClipRun &frame, const GEOSGeometry *taken,
                    std::vector<OutFeature> &out, const GdalErrors &errors) {
  // Stays null when run is the frame itself or shares its coordinate system; only otherwise do the
  // features have to be converted before the overlay.
  std::unique_ptr<OgrMap> into;
  if (&run != &frame && !OSRIsSame(run.srs.get(), frame.srs.get()))
    into = std::make_unique<OgrMap>(transformation(run.srs.get(), frame.srs.get(), errors));
  for (auto &c : run.features) {
    // Without a conversion the geometry is moved out, and the properties are moved further down,
    // so run.features is used up and cannot be passed in a second time.
    Geom g = into ? mapped(geos, c.geom.get(), into.get()) : std::move(c.geom);
    if (taken && !geo::is_empty(geos, taken)) {
      g = geo::own(geos, GEOSDifference_r(geos.h(), g.get(), taken), "difference");
      g = geo::make_valid(geos, geo::keep_dimension(geos, std::move(g), 2), 2);
    }
    if (geo::is_empty(geos, g.get())) continue;
    // The map comes from frame, not from run, because g is in the frame's coordinates by now.
    out.push_back({std::move(g), std::move(c.properties), frame.to_wgs84.get()});
  }
}

void require_polygons(const ClipRun &run, const char *what) {
  if (run.dimension != 2) throw Failure(std::string(what) + ": not a polygon shapefile");
}

}  // namespace

std::string dbf_encoding(const std::string &shp_path) {
  // The presence of a .cpg is enough; its content is left to GDAL.
  if (!sibling(shp_path, ".cpg", ".CPG").empty()) return std::string();
  std::string dbf = sibling(shp_path, ".dbf", ".DBF");
  if (dbf.empty()) return std::string();
  std::ifstream in(fs::path(dbf), std::ios::binary);
  unsigned char head[32] = {};
  // A file shorter than the fixed 32-byte dBASE header gives no basis for a choice.
  if (!in.read(reinterpret_cast<char *>(head), sizeof head)) return std::string();
  if (head[29] != 0) return std::string();  // the language byte names the code page
  // Header length, low byte first: 0x61 and 0x01 give 353, that is 32 bytes of header, ten field
  // descriptors of 32 bytes and a closing byte. Starting there keeps field names out of the
  // sample.
  std::size_t header_len = head[8] | (head[9] << 8);
  in.seekg(static_cast<std::streamoff>(header_len));
  std::vector<unsigned char> sample(64 * 1024);
  in.read(reinterpret_cast<char *>(sample.data()), static_cast<std::streamsize>(sample.size()));
  // The read stops short in a table below 64 KiB, so the sample is cut to what arrived; otherwise
  // zero bytes would be checked as well.
  sample.resize(static_cast<std::size_t>(in.gcount()));
  bool ascii = true;
  bool utf8 = valid_utf8(sample.data(), sample.size(), ascii);
  // Pure ASCII reads the same in either encoding, so there is nothing to override. This also
  // covers a table without records.
  if (ascii) return std::string();
  return utf8 ? "UTF-8" : "CP936";
}

// Code 0 returns the coordinates as stored. A positive code converts them to that system, unless
// the source is unknown or already the same, in which case ct stays null.
std::string read_shp(const char *path, int code) {
  if (code < 0) throw Failure("EPSG code is negative");
  GdalErrors errors;
  Opened o = open_shapefile(path, errors);
  Srs src = source_srs(o.layer, errors);
  Ct ct;
  std::string crs_member;
  if (code > 0) {
    Srs target = epsg(code, errors);
    if (!src) {
      log_line("read_shp", "no .prj and projected coordinates: left as stored");
    } else if (!OSRIsSame(src.get(), target.get())) {
      ct = transformation(src.get(), target.get(), errors);
    }
    // Name the system only when the coordinates really are in it.
    if (src && code != kWgs84)
      crs_member = ",\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"urn:ogc:def:crs:EPSG::" +
                   std::to_string(code) + "\"}}";
  }
  Properties props(o.layer);
  std::string out = "{\"type\":\"FeatureCollection\"" + crs_member + ",\"features\":[";
  // Starts with one mebibyte so that the string is not reallocated over and over while it grows.
  out.reserve(1 << 20);
  OgrWriter writer(out);
  bool first = true;
  std::size_t failed = 0;
  OGR_L_ResetReading(o.layer);
  while (Feature f{OGR_L_GetNextFeature(o.layer)}) {
    if (!first) out += ',';
    first = false;
    out += "{\"type\":\"Feature\",\"properties\":";
    props.append(out, f.get());
    out += ",\"geometry\":";
    OGRGeometryH g = OGR_F_GetGeometryRef(f.get());
    // Changes the feature's own geometry in place. A failure costs only this geometry, and the
    // attributes are still written; in the clipping functions a failed position throws instead.
    if (g && ct && OGR_G_Transform(g, ct.get()) != OGRERR_NONE) {
      ++failed;
      g = nullptr;
    }
    writer.geometry(g);
    out += '}';
  }
  out += "]}";
  if (failed) log_line("read_shp", std::to_string(failed) + " feature(s) could not be transformed: geometry null");
  return out;
}

std::string clip_shp(const char *path, const char *clipper, bool fix_invalid) {
  json j = geo::parse_json(clipper, "clip polygon");
  // Declared before the run so that it is destroyed after the geometries made with it. The same
  // order holds in the functions below.
  Geos geos;
  ClipRun run = clip_layer(geos, path, j, fix_invalid, "clip_shp");
  return geo::collection_of(run.features, [&](std::string &out, const auto &c) {
    geo::append_feature(out, geos, c.properties, c.geom.get(), run.to_wgs84.get());
  });
}

std::string join_polygon(const char *path, const char *clipper, const char *existing, bool fix_invalid) {
  json jc = geo::parse_json(clipper, "clip polygon");
  json je = geo::parse_json(existing, "existing polygons");
  Geos geos;
  // Read without a map, because these features go back out in WGS84 as they came in; a second
  // reading further down puts them in the shapefile's system.
  auto items = geo::read_items(geos, je, nullptr, "existing polygons");
  std::vector<OutFeature> out;
  for (auto &it : items) {
    OutFeature f;
    // Compact text in which invalid UTF-8 is replaced; by default dump would throw on it.
    f.properties = it.properties.dump(-1, ' ', false, json::error_handler_t::replace);
    if (it.geom && !geo::is_empty(geos, it.geom.get())) {
      for (auto &p : geo::parts(geos, it.geom.get()))
        if (geo::dimension(geos, p.get()) != 2) throw Failure("existing polygons: expected polygons");
      f.geom = geo::make_valid(geos, std::move(it.geom), 2);
    }
    // Features without geometry are kept as well, so the existing ones come first in the result,
    // complete and in their order.
    out.push_back(std::move(f));
  }
  ClipRun run = clip_layer(geos, path, jc, fix_invalid, "join_polygon");
  require_polygons(run, "join_polygon");
  // The existing set in the shapefile's coordinates, for the overlay only.
  Geom taken = polygon_union(geos, je, run.from_wgs84.get(), "existing polygons", true);
  GdalErrors errors;
  // The run is its own frame, as taken was already mapped into its coordinates.
  add_remainders(geos, run, run, taken.get(), out, errors);
  return collection(geos, out);
}

// The source has priority: its clipped features go in whole, and those of the merged file keep
// only the area the source leaves free. Both end up in the source's coordinates for the overlay.
std::string merge_shp_file(const char *source, const char *merged, const char *clipper, bool fix_invalid,
                           bool split_multi_polygon) {
  json jc = geo::parse_json(clipper, "clip polygon");
  Geos geos;
  ClipRun first = clip_layer(geos, source, jc, fix_invalid, "merge_shp_file");
  require_polygons(first, "merge_shp_file: source");
  ClipRun second = clip_layer(geos, merged, jc, fix_invalid, "merge_shp_file");
  require_polygons(second, "merge_shp_file: merged");
  GdalErrors errors;
  std::vector<OutFeature> out;
  add_remainders(geos, first, first, nullptr, out, errors);
  // Borrowed from out, so out must not change before the union is made.
  std::vector<const GEOSGeometry *> present;
  for (auto &f : out) present.push_back(f.geom.get());
  Geom taken = geo::union_all(geos, present);
  add_remainders(geos, second, first, taken.get(), out, errors);
  if (split_multi_polygon) {
    std::vector<OutFeature> singles;
    // Each part becomes a feature with a copy of the properties; a multipolygon of three parts
    // gives three features in a row.
    for (auto &f : out)
      for (auto &p : geo::parts(geos, f.geom.get())) singles.push_back({std::move(p), f.properties, f.to_wgs84});
    out = std::move(singles);
  }
  return collection(geos, out);
}

}  // namespace morvek::shp
