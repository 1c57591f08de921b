/*
 * Renders shapes to a PNG with cairo. draw_map_image checks the request, derives a View (centre
 * and metres per pixel) from the extent and the scale, then paints white ground, tiles, polygons,
 * lines and points in that order, so later layers cover earlier ones. Shapes and tiles are placed
 * in the same Mercator metres, which is what makes the outline line up with the imagery. The tile
 * loaders return null for a tile they can't read, which leaves a gap instead of ending the
 * picture, while a bad request or a failed write throws Failure.
 */
#include "mapsheet/map_image.hpp"

#include "boundary.hpp"
#include "common/small_file.hpp"
#include "mapsheet/scale.hpp"

#include <cairo.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

namespace morvek::mapsheet {
namespace {

constexpr double kEarthRadius = 6378137.0;
constexpr double kPi = 3.14159265358979323846;
// The latitude at which the Mercator world becomes a square, as high as it is wide. XYZ tiles end
// there too.
constexpr double kMaxMercatorLat = 85.05112878;
// Ground metres per pixel of a 256-pixel tile at zoom 0 on the equator.
constexpr double kZoom0Resolution = 2 * kPi * kEarthRadius / 256.0;
// Tiles are 256 or 512 pixels; anything far larger is refused before it is decoded.
constexpr int kMaxTilePixels = 4096;
constexpr std::size_t kMaxTileFile = 16 * 1024 * 1024;

// Metres from longitude 0 on the equator, x growing east and y growing north.
struct Mercator {
  double x, y;
};

// Without the clamp the logarithm would run off towards infinity at the poles. Longitude 180 gives
// x = π · 6378137, about 20037508, which is half the world width used in draw_tiles.
Mercator project(const LonLat &p) {
  const double lat = std::clamp(p.lat, -kMaxMercatorLat, kMaxMercatorLat);
  return {kEarthRadius * p.lon * kPi / 180.0, kEarthRadius * std::log(std::tan(kPi / 4 + lat * kPi / 360.0))};
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The view: image pixel = centre + (mercator − centre) / resolution, y flipped.
struct View {
  Mercator centre;
  double resolution;  // mercator metres per image pixel
  int width, height;

  // The y term is subtracted because image rows grow downwards while Mercator y grows north. With
  // width 800, centre.x 0 and resolution 2, a point at x = 100 lands on pixel 400 + 50 = 450.
  void to_pixel(const LonLat &p, double &px, double &py) const {
    Mercator m = project(p);
    px = width / 2.0 + (m.x - centre.x) / resolution;
    py = height / 2.0 - (m.y - centre.y) / resolution;
  }
};

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, because an empty string is found at
// every position.
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The presence of {z} alone decides between template and folder. A template names one file,
// extension included; a folder is tried with .webp first, then .png.
std::optional<std::filesystem::path> tile_file(const std::string &tiles, int z, long x, long y) {
  std::vector<std::filesystem::path> candidates;
  if (tiles.find("{z}") != std::string::npos) {
    candidates.emplace_back(replace_all(replace_all(replace_all(tiles, "{z}", std::to_string(z)), "{x}",
                                                    std::to_string(x)),
                                        "{y}", std::to_string(y)));
  } else {
    std::filesystem::path base = std::filesystem::path(tiles) / std::to_string(z) / std::to_string(x);
    for (const char *ext : {".webp", ".png"}) candidates.push_back(base / (std::to_string(y) + ext));
  }
  for (const auto &c : candidates) {
    // The error_code overload keeps a file system error from throwing; such a candidate simply
    // counts as absent.
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

bool tile_size_ok(int w, int h) { return w > 0 && h > 0 && w <= kMaxTilePixels && h <= kMaxTilePixels; }

SurfacePtr load_webp(const std::string &bytes) {
  int w = 0, h = 0;
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  // The size comes from the header, so an oversized image is turned away before a surface is
  // allocated for it.
  if (!WebPGetInfo(data, bytes.size(), &w, &h) || !tile_size_ok(w, h)) return nullptr;
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // Cairo requires a flush before its pixel memory is touched directly, and the mark_dirty below
  // once the writing is done.
  cairo_surface_flush(s.get());
  unsigned char *pixels = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  // Cairo's ARGB32 is native-endian (BGRA bytes on little-endian machines) and
  // premultiplied.
  if (!WebPDecodeBGRAInto(data, bytes.size(), pixels, static_cast<size_t>(stride) * h, stride)) return nullptr;
  // WebP delivers straight alpha, so each colour byte is multiplied by its alpha here. A value of
  // 200 at alpha 128 becomes 200 · 128 / 255 = 100. Opaque pixels would not change and are
  // skipped.
  for (int row = 0; row < h; ++row) {
    unsigned char *p = pixels + static_cast<size_t>(row) * stride;
    for (int col = 0; col < w; ++col, p += 4) {
      const unsigned a = p[3];
      if (a != 255) {
        p[0] = static_cast<unsigned char>(p[0] * a / 255);
        p[1] = static_cast<unsigned char>(p[1] * a / 255);
        p[2] = static_cast<unsigned char>(p[2] * a / 255);
      }
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// The size from the PNG header (the signature, then the IHDR chunk), read before
// anything is decoded.
bool png_size_ok(const std::string &bytes) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The signature takes bytes 0 to 7, the chunk length 8 to 11 and the chunk name 12 to 15. Width
  // and height follow at 16 and 20, hence the minimum of 24 bytes.
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return false;
  // PNG stores integers with the high byte first: 00 00 01 00 reads as 256. Going through unsigned
  // char keeps bytes of 0x80 and above from being sign-extended.
  auto be32 = [&](std::size_t at) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + at);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  };
  const uint32_t w = be32(16), h = be32(20);
  return w > 0 && h > 0 && w <= kMaxTilePixels && h <= kMaxTilePixels;
}

SurfacePtr load_png(const std::string &bytes) {
  if (!png_size_ok(bytes)) return nullptr;
  // The read position that cairo's callback advances. It refers to the caller's bytes without
  // copying them, and both outlive the decoding call.
  struct Reader {
    const std::string &bytes;
    std::size_t at = 0;
  } reader{bytes};
  SurfacePtr s(cairo_image_surface_create_from_png_stream(
      [](void *closure, unsigned char *data, unsigned int length) {
        auto *r = static_cast<Reader *>(closure);
        // The position never passes the end, so the subtraction can't wrap. A truncated file ends
        // in a read error instead of a copy beyond the buffer.
        if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes.data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader));
  // Cairo reports a failed decode through the status of the surface it returns, not through a null
  // pointer.
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return s;
}

// A Failure from reading is swallowed, so one bad tile does not stop the drawing. Only the exact
// extension .webp selects the WebP decoder; other files go to load_png, which checks the
// signature.
SurfacePtr load_tile(const std::filesystem::path &file) {
  std::string bytes;
  try {
    bytes = read_small_file(file, kMaxTileFile, "tile");
  } catch (const Failure &) {
    return nullptr;
  }
  return file.extension() == ".webp" ? load_webp(bytes) : load_png(bytes);
}

// Tiles of the first zoom level, from the one just finer than the view downwards, of
// which at least one exists; missing tiles stay blank.
void draw_tiles(cairo_t *cr, const View &v, const std::string &tiles) {
  // Rounding up picks a level at least as fine as the view. At 100 m per pixel, log2(156543 / 100)
  // is about 10.6, so zoom 11 with about 76 m per pixel is used. The clamp catches views coarser
  // than zoom 0, where the logarithm is negative.
  int zoom = static_cast<int>(std::ceil(std::log2(kZoom0Resolution / v.resolution)));
  zoom = std::clamp(zoom, 0, 22);
  const double world = 2 * kPi * kEarthRadius;
  for (int z = zoom; z >= 0; --z) {
    // The world is n tiles wide and n tiles high at this level.
    const long n = 1L << z;
    const double tile_m = world / static_cast<double>(n);
    const double left = v.centre.x - v.width / 2.0 * v.resolution, right = v.centre.x + v.width / 2.0 * v.resolution;
    const double top = v.centre.y + v.height / 2.0 * v.resolution, bottom = v.centre.y - v.height / 2.0 * v.resolution;
    // Columns count from the west edge at −world/2 and rows from the north edge at +world/2, which
    // is why the signs differ. The limits 0 and n − 1 drop the part of a view that lies beyond the
    // world.
    const long x0 = std::max(0L, static_cast<long>(std::floor((left + world / 2) / tile_m)));
    const long x1 = std::min(n - 1, static_cast<long>(std::floor((right + world / 2) / tile_m)));
    const long y0 = std::max(0L, static_cast<long>(std::floor((world / 2 - top) / tile_m)));
    const long y1 = std::min(n - 1, static_cast<long>(std::floor((world / 2 - bottom) / tile_m)));
    bool any = false;
    for (long ty = y0; ty <= y1; ++ty) {
      for (long tx = x0; tx <= x1; ++tx) {
        auto file = tile_file(tiles, z, tx, ty);
        if (!file) continue;
        SurfacePtr tile = load_tile(*file);
        if (!tile) {
          log_line("geo_to_image", "unreadable tile " + file->string());
          continue;
        }
        // Set only once a tile has been decoded, so a level whose files are all unreadable still
        // falls through to the next coarser one.
        any = true;
        const double tile_px = tile_m / v.resolution;
        // Pixel position of the tile's north-west corner, by the same formula as View::to_pixel.
        const double px = v.width / 2.0 + (tx * tile_m - world / 2 - v.centre.x) / v.resolution;
        const double py = v.height / 2.0 - (world / 2 - ty * tile_m - v.centre.y) / v.resolution;
        // The width sets both scale factors, so tiles are taken to be square. A 512-pixel tile is
        // scaled by half as much as a 256-pixel one and covers the same ground.
        const int tw = cairo_image_surface_get_width(tile.get());
        // Saving and restoring keeps this tile's shift and scale from adding up with those of the
        // next.
        cairo_save(cr);
        cairo_translate(cr, px, py);
        cairo_scale(cr, tile_px / tw, tile_px / tw);
        cairo_set_source_surface(cr, tile.get(), 0, 0);
        // The filter belongs to the current source pattern, so it has to be set after the source
        // and before painting.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
      }
    }
    if (any) return;
  }
}

// Adds a subpath without drawing it or clearing what is already there, so that several rings can
// be collected into one path. An empty path adds nothing.
void trace(cairo_t *cr, const View &v, const Path &path, bool close) {
  bool first = true;
  for (const LonLat &p : path) {
    double x, y;
    v.to_pixel(p, x, y);
    if (first) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
    first = false;
  }
  if (close && !path.empty()) cairo_close_path(cr);
}

// The unsigned char parameter matters, because tolower is undefined for negative values other than
// EOF.
bool ends_with_png(const std::filesystem::path &p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".png";
}

}  // namespace

void draw_map_image(const Shapes &shapes, const ImageRequest &rq) {
  if (rq.width <= 0 || rq.height <= 0 || rq.width > 16384 || rq.height > 16384)
    throw Failure("image size out of range");
  // For an 800 × 600 image an offset of 299 still leaves two rows, while 300 is refused.
  if (rq.offset < 0 || 2 * rq.offset >= std::min(rq.width, rq.height)) throw Failure("offset leaves no room");
  // Only PNG files, and only into a folder that exists: the path comes from the page.
  if (rq.png.empty() || !rq.png.is_absolute() || !ends_with_png(rq.png)) throw Failure("szPath must be an absolute .png path");
  std::error_code ec;
  if (!std::filesystem::is_directory(rq.png.parent_path(), ec)) throw Failure("the folder of szPath does not exist");
  if (rq.tiles && rq.tiles_path.empty()) throw Failure("nTile without szTilesPath");

  const Extent e = extent_of(shapes);
  // A positive scale is used as it stands, even if the drawing then runs past the image edges.
  double scale = rq.scale;
  if (scale <= 0) {
    scale = fitting_scale(e, rq.width, rq.height, rq.offset);
    if (scale <= 0) scale = 500;  // a single point: the largest series scale
  }
  LonLat centre{0, 0};
  // An empty extent has west above east, so a drawing without positions stays centred on 0, 0.
  if (e.west <= e.east) centre = {(e.west + e.east) / 2, (e.south + e.north) / 2};
  // Ground metres per pixel, stretched by Mercator's 1/cos(lat) at the centre.
  const double ground = scale * kMetresPerPixel;
  // The clamp matches the one in project and keeps the cosine away from 0. At scale 10000 a pixel
  // covers about 2.65 m of ground, which at latitude 60 becomes about 5.29 Mercator metres.
  const double lat = std::clamp(centre.lat, -kMaxMercatorLat, kMaxMercatorLat);
  View v{project(centre), ground / std::cos(lat * kPi / 180.0), rq.width, rq.height};

  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rq.width, rq.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw Failure("cannot create the image");
  std::unique_ptr<cairo_t, CairoDeleter> holder(cairo_create(surface.get()));
  cairo_t *cr = holder.get();
  // A new ARGB32 surface is transparent; the white ground is what shows in the margins and where
  // tiles are missing.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (rq.tiles) {
    // Imagery stays inside the margins; the drawing may reach into them with its
    // line width.
    cairo_save(cr);
    cairo_rectangle(cr, rq.offset, rq.offset, rq.width - 2.0 * rq.offset, rq.height - 2.0 * rq.offset);
    cairo_clip(cr);
    draw_tiles(cr, v, rq.tiles_path);
    cairo_restore(cr);
  }

  // Over imagery the outline is drawn in a colour that stands out from it.
  const double ink[3] = {rq.tiles ? 1.0 : 12 / 255.0, rq.tiles ? 0.2 : 17 / 255.0, rq.tiles ? 0.2 : 36 / 255.0};
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (const auto &poly : shapes.polygons) {
    // All rings of a polygon go into one path, so the even-odd rule leaves holes unfilled
    // whichever way their rings run.
    cairo_new_path(cr);
    for (const Path &ring : poly) trace(cr, v, ring, true);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr, 1.0, 0.85, 0.2, 0.25);
    // Keeps the path, which the stroke below needs for the outline.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, ink[0], ink[1], ink[2]);
    cairo_set_line_width(cr, 2.0);
    cairo_stroke(cr);
  }
  for (const Path &line : shapes.lines) {
    cairo_new_path(cr);
    trace(cr, v, line, false);
    cairo_set_source_rgb(cr, ink[0], ink[1], ink[2]);
    cairo_set_line_width(cr, 2.0);
    cairo_stroke(cr);
  }
  for (const LonLat &p : shapes.points) {
    double x, y;
    v.to_pixel(p, x, y);
    // Starting a new path stops cairo from joining this circle to an earlier point with a line.
    cairo_new_path(cr);
    cairo_arc(cr, x, y, 4.0, 0, 2 * kPi);
    cairo_set_source_rgb(cr, ink[0], ink[1], ink[2]);
    cairo_fill(cr);
  }
  // The context is released and pending drawing flushed before the pixels are written out.
  holder.reset();
  cairo_surface_flush(surface.get());

  // The suffix is appended to the full name, so map.png is first written as map.png.part in the
  // same folder. The rename then stays within one directory, and a failed write leaves an existing
  // map.png untouched.
  std::filesystem::path tmp = rq.png;
  tmp += ".part";
  if (cairo_surface_write_to_png(surface.get(), tmp.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::filesystem::remove(tmp, ec);
    throw Failure("cannot write " + rq.png.string());
  }
  std::filesystem::rename(tmp, rq.png, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw Failure("cannot write " + rq.png.string());
  }
}

}  // namespace morvek::mapsheet
