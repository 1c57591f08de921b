#include "ocr/glyph_match.hpp"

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

// Shapes are compared on a square of this many samples a side.
constexpr int kSide = 32;
using Shape = std::vector<float>;

struct PixDeleter {
  void operator()(PIX *p) const { pixDestroy(&p); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

// The print of a 1-bit picture scaled to fill the square (its aspect kept), softened
// so that strokes a pixel apart still overlap, as ink from 0 to 1 less its mean.
std::optional<Shape> shape_of(PIX *binary) {
  // Specks of noise are not the character's.
  Pix print(pixSelectBySize(binary, 3, 3, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr));
  BOX *box = nullptr;
  if (!print || pixClipToForeground(print.get(), nullptr, &box) != 0 || !box) return std::nullopt;
  Pix clip(pixClipRectangle(print.get(), box, nullptr));
  boxDestroy(&box);
  if (!clip) return std::nullopt;
  const int w = pixGetWidth(clip.get()), h = pixGetHeight(clip.get());
  const float factor = static_cast<float>(kSide - 2) / static_cast<float>(std::max(w, h));
  Pix grey(pixConvertTo8(clip.get(), 0));
  Pix small(grey ? pixScale(grey.get(), factor, factor) : nullptr);
  if (!small) return std::nullopt;
  const int sw = std::min(kSide, pixGetWidth(small.get())), sh = std::min(kSide, pixGetHeight(small.get()));
  const int ox = (kSide - sw) / 2, oy = (kSide - sh) / 2;
  Shape ink(kSide * kSide, 0.0f);
  for (int y = 0; y < sh; ++y) {
    const l_uint32 *line = pixGetData(small.get()) + y * pixGetWpl(small.get());
    for (int x = 0; x < sw; ++x) ink[(oy + y) * kSide + ox + x] = 1.0f - static_cast<float>(GET_DATA_BYTE(line, x)) / 255.0f;
  }
  // A 3 × 3 box, twice.
  for (int pass = 0; pass < 2; ++pass) {
    Shape soft(ink.size(), 0.0f);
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
  float mean = 0;
  for (float v : ink) mean += v;
  mean /= static_cast<float>(ink.size());
  float norm = 0;
  for (float &v : ink) {
    v -= mean;
    norm += v * v;
  }
  if (norm <= 0) return std::nullopt;
  for (float &v : ink) v /= std::sqrt(norm);
  return ink;
}

std::string utf8(char32_t c) { return encode(std::u32string(1, c)); }

// The character drawn in `family`, as a shape.
std::optional<Shape> drawn(const char *family, char32_t c) {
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
  Pix binary(pixCreate(kRoom, kRoom, 1));
  const unsigned char *data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < kRoom; ++y) {
    l_uint32 *line = pixGetData(binary.get()) + y * pixGetWpl(binary.get());
    for (int x = 0; x < kRoom; ++x)
      if (data[y * stride + x] >= 128) SET_DATA_BIT(line, x);
  }
  return shape_of(binary.get());
}

// Drawn shapes are kept per thread: the few characters a name's doubt is between
// recur.
const std::optional<Shape> &drawn_shape(const char *family, char32_t c) {
  thread_local std::map<std::pair<const char *, char32_t>, std::optional<Shape>> cache;
  const auto key = std::pair{family, c};
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, drawn(family, c)).first;
  return it->second;
}

}  // namespace

GlyphMatch match_glyph(PIX *glyph, std::span<const char32_t> candidates) {
  GlyphMatch m;
  const std::optional<Shape> seen = shape_of(glyph);
  if (!seen || candidates.empty()) return m;
  auto dot = [](const Shape &a, const Shape &b) {
    double r = 0;
    for (size_t i = 0; i < a.size(); ++i) r += a[i] * b[i];
    return r;
  };
  for (const char *family : installed_families()) {
    std::vector<double> &row = m.scores.emplace_back();
    for (char32_t c : candidates) {
      const std::optional<Shape> &model = drawn_shape(family, c);
      row.push_back(model ? dot(*seen, *model) : -1);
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
  // shapes, 1 at the first, -1 at the second. Correlation over the whole square
  // counts the strokes the two share; this counts only those that tell them apart.
  for (size_t f = 0; f < m.scores.size(); ++f) {
    const Shape &a = *drawn_shape(installed_families()[f], candidates[first]);
    const Shape &b = *drawn_shape(installed_families()[f], candidates[second]);
    Shape middle(a.size()), apart(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      middle[i] = (*seen)[i] - (a[i] + b[i]) / 2;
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
