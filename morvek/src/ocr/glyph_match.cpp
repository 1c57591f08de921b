#include "ocr/glyph_match.hpp"

#include "ocr/card_image.hpp"
#include "ocr/utf8.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace morvek::ocr {
namespace {

// A sans and a serif Chinese typeface, as far as installed (fonts-noto-cjk). A print
// in another typeface fits its character less well, and is then more often left
// untold than told wrong.
constexpr const char *kFamilies[] = {"Noto Sans CJK SC", "Noto Serif CJK SC"};

const std::vector<const char *> &installed_families() {
  static const std::vector<const char *> families = [] {
    std::vector<const char *> found;
    for (const char *family : kFamilies) {
      FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(family));
      if (!pattern) continue;
      FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      FcPattern *match = FcFontMatch(nullptr, pattern, &result);
      FcChar8 *name = nullptr;
      // Fontconfig gives some other face for a family that is missing.
      if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch &&
          std::string(reinterpret_cast<const char *>(name)) == family)
        found.push_back(family);
      if (match) FcPatternDestroy(match);
      FcPatternDestroy(pattern);
    }
    return found;
  }();
  return families;
}

// How well the print must fit the best candidate drawn in the typeface it fits best,
// and how far it must stand towards it from the next (see match_glyph).
constexpr double kFit = 0.7, kLead = 0.5;

// Shapes are compared on a square of this many samples a side, each shifted against
// the other by up to kShift samples either way: where a character's print begins is
// found only to a pixel or two, and a print a sample off its model's place matched
// similar characters (孟 and 盂, 峰 and 嶂) almost as well as its own.
constexpr int kSide = 48, kShift = 3;
// A picture's ink from 0 to 1 on the square, softened so that strokes a pixel apart
// still overlap.
using Ink = std::vector<float>;
// Ink less its mean, of length 1: its dot product with another is their correlation.
using Shape = std::vector<float>;


// The print of a 1-bit picture scaled to fill the square (its aspect kept).
std::optional<Ink> ink_of(PIX *binary) {
  // Specks of noise are not the character's.
  PixPtr print(pixSelectBySize(binary, 3, 3, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr));
  BOX *box = nullptr;
  if (!print || pixClipToForeground(print.get(), nullptr, &box) != 0 || !box) return std::nullopt;
  PixPtr clip(pixClipRectangle(print.get(), box, nullptr));
  boxDestroy(&box);
  if (!clip) return std::nullopt;
  const int w = pixGetWidth(clip.get()), h = pixGetHeight(clip.get());
  const float factor = static_cast<float>(kSide - 2) / static_cast<float>(std::max(w, h));
  PixPtr grey(pixConvertTo8(clip.get(), 0));
  PixPtr small(grey ? pixScale(grey.get(), factor, factor) : nullptr);
  if (!small) return std::nullopt;
  const int sw = std::min(kSide, pixGetWidth(small.get())), sh = std::min(kSide, pixGetHeight(small.get()));
  const int ox = (kSide - sw) / 2, oy = (kSide - sh) / 2;
  Ink ink(kSide * kSide, 0.0f);
  for (int y = 0; y < sh; ++y) {
    const l_uint32 *line = pixGetData(small.get()) + y * pixGetWpl(small.get());
    for (int x = 0; x < sw; ++x) ink[(oy + y) * kSide + ox + x] = 1.0f - static_cast<float>(GET_DATA_BYTE(line, x)) / 255.0f;
  }
  // A 3 × 3 box, twice.
  for (int pass = 0; pass < 2; ++pass) {
    Ink soft(ink.size(), 0.0f);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        float sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy >= 0 && yy < kSide && xx >= 0 && xx < kSide) sum += ink[yy * kSide + xx];
          }
        soft[y * kSide + x] = sum / 9;
      }
    ink = std::move(soft);
  }
  return ink;
}

// The ink moved `dx` right and `dy` down (what leaves the square is lost), as a shape;
// empty when nothing is left.
Shape shape_of(const Ink &ink, int dx = 0, int dy = 0) {
  Shape v(ink.size(), 0.0f);
  for (int y = std::max(0, dy); y < std::min(kSide, kSide + dy); ++y)
    for (int x = std::max(0, dx); x < std::min(kSide, kSide + dx); ++x) v[y * kSide + x] = ink[(y - dy) * kSide + x - dx];
  float mean = 0;
  for (float a : v) mean += a;
  mean /= static_cast<float>(v.size());
  float norm = 0;
  for (float &a : v) {
    a -= mean;
    norm += a * a;
  }
  if (norm <= 0) return {};
  for (float &a : v) a /= std::sqrt(norm);
  return v;
}

double dot(const Shape &a, const Shape &b) {
  double r = 0;
  for (size_t i = 0; i < a.size(); ++i) r += a[i] * b[i];
  return r;
}

std::string utf8(char32_t c) { return encode(std::u32string(1, c)); }

// The character drawn in `family`, as ink on the square.
std::optional<Ink> drawn(const char *family, char32_t c) {
  constexpr double kSize = 64;
  constexpr int kRoom = 2 * static_cast<int>(kSize);
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_A8, kRoom, kRoom), cairo_surface_destroy);
  std::unique_ptr<cairo_t, void (*)(cairo_t *)> cr(cairo_create(surface.get()), cairo_destroy);
  cairo_select_font_face(cr.get(), family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr.get(), kSize);
  const std::string text = utf8(c);
  cairo_text_extents_t extents{};
  cairo_text_extents(cr.get(), text.c_str(), &extents);
  cairo_move_to(cr.get(), kSize / 4 - extents.x_bearing, kSize / 4 - extents.y_bearing);
  cairo_show_text(cr.get(), text.c_str());
  cairo_surface_flush(surface.get());
  PixPtr binary(pixCreate(kRoom, kRoom, 1));
  const unsigned char *data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < kRoom; ++y) {
    l_uint32 *line = pixGetData(binary.get()) + y * pixGetWpl(binary.get());
    for (int x = 0; x < kRoom; ++x)
      if (data[y * stride + x] >= 128) SET_DATA_BIT(line, x);
  }
  return ink_of(binary.get());
}

// Drawn shapes are kept per thread: the few characters a name's doubt is between
// recur.
const std::optional<Shape> &drawn_shape(const char *family, char32_t c) {
  thread_local std::map<std::pair<const char *, char32_t>, std::optional<Shape>> cache;
  const auto key = std::pair{family, c};
  auto it = cache.find(key);
  if (it == cache.end()) {
    std::optional<Shape> shape;
    if (const auto ink = drawn(family, c))
      if (Shape s = shape_of(*ink); !s.empty()) shape = std::move(s);
    it = cache.emplace(key, std::move(shape)).first;
  }
  return it->second;
}

// How well a print fits a model at the shift that fits best.
struct Fit {
  double score = -1;
  int dx = 0, dy = 0;  // how far the print is moved
};

}  // namespace

GlyphMatch match_glyph(PIX *glyph, std::span<const char32_t> candidates) {
  GlyphMatch m;
  const std::optional<Ink> seen_ink = ink_of(glyph);
  if (!seen_ink || candidates.empty()) return m;
  // The print at every shift tried.
  constexpr int kShifts = 2 * kShift + 1;
  std::vector<Shape> seen(kShifts * kShifts);
  for (int dy = -kShift; dy <= kShift; ++dy)
    for (int dx = -kShift; dx <= kShift; ++dx) seen[(dy + kShift) * kShifts + dx + kShift] = shape_of(*seen_ink, dx, dy);
  auto seen_at = [&](int dx, int dy) -> const Shape & { return seen[(dy + kShift) * kShifts + dx + kShift]; };
  if (seen_at(0, 0).empty()) return m;
  std::vector<std::vector<Fit>> fits;
  for (const char *family : installed_families()) {
    std::vector<Fit> &row = fits.emplace_back();
    std::vector<double> &scores = m.scores.emplace_back();
    for (char32_t c : candidates) {
      Fit best;
      if (const auto &model = drawn_shape(family, c))
        for (int dy = -kShift; dy <= kShift; ++dy)
          for (int dx = -kShift; dx <= kShift; ++dx)
            if (const Shape &s = seen_at(dx, dy); !s.empty())
              if (const double score = dot(s, *model); score > best.score) best = {score, dx, dy};
      row.push_back(best);
      scores.push_back(best.score);
    }
  }
  if (m.scores.empty()) return m;
  // The typeface the print fits best, and its two best candidates.
  size_t family = 0;
  for (size_t f = 0; f < m.scores.size(); ++f)
    if (*std::max_element(m.scores[f].begin(), m.scores[f].end()) >
        *std::max_element(m.scores[family].begin(), m.scores[family].end()))
      family = f;
  const auto &row = m.scores[family];
  std::vector<size_t> order(row.size());
  for (size_t c = 0; c < order.size(); ++c) order[c] = c;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row[a] > row[b]; });
  const size_t first = order[0];
  for (const auto &other : m.scores)
    if (std::max_element(other.begin(), other.end()) - other.begin() != static_cast<long>(first)) return m;
  if (row[first] < kFit) return m;
  if (order.size() == 1) {
    m.pick = first;
    return m;
  }
  const size_t second = order[1];
  // Where the print stands between the two: projected onto the difference of their
  // shapes, 1 at the first, -1 at the second, the print placed where it fits the first
  // (the second moved to fit it as well would have its differing strokes slide onto
  // the print's). Correlation over the whole square counts the strokes the two share;
  // this counts only those that tell them apart.
  for (size_t f = 0; f < m.scores.size(); ++f) {
    const Fit &to_first = fits[f][first];
    const Shape &print = seen_at(to_first.dx, to_first.dy);
    const auto &drawn_first = drawn_shape(installed_families()[f], candidates[first]);
    const auto &drawn_second = drawn_shape(installed_families()[f], candidates[second]);
    if (!drawn_first || !drawn_second) {
      m.leads.push_back(0);
      continue;
    }
    const Shape &a = *drawn_first, &b = *drawn_second;
    Shape middle(a.size()), apart(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      middle[i] = print[i] - (a[i] + b[i]) / 2;
      apart[i] = a[i] - b[i];
    }
    const double spread = dot(apart, apart);
    m.leads.push_back(spread > 0 ? 2 * dot(middle, apart) / spread : 0);
  }
  if (m.leads[family] < kLead || *std::min_element(m.leads.begin(), m.leads.end()) <= 0) return m;
  m.pick = first;
  return m;
}

}  // namespace morvek::ocr
