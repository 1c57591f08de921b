#include "ocr/card_image.hpp"

#include "boundary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace morvek::ocr {
PixPtr straightened_grey(PIX *photo);
namespace {

constexpr double kCardAspect = 85.6 / 54.0;
constexpr int kCardHeight = static_cast<int>(kCardWidth / kCardAspect + 0.5);
// Where the card is looked for: the photograph scaled to this many pixels on its long side.
constexpr int kSearchSize = 640;
// Levels of the levelled card (background at 200) taken as black and as white, and
// where ink ends once they are.
constexpr int kBlackLevel = 40, kWhiteLevel = 190;
constexpr int kInkLevel = 180;
// Grey taken as ink when the page's lines are levelled, and how clearly they must
// line up at the angle found.
constexpr int kDeskewLevel = 130;
constexpr float kMinSkewConfidence = 1.5f;

struct Corners {
  std::array<double, 4> x, y;  // top left, top right, bottom right, bottom left
  double width() const { return (std::hypot(x[1] - x[0], y[1] - y[0]) + std::hypot(x[2] - x[3], y[2] - y[3])) / 2; }
  double height() const { return (std::hypot(x[3] - x[0], y[3] - y[0]) + std::hypot(x[2] - x[1], y[2] - y[1])) / 2; }
  double area() const {
    double a = 0;
    for (int i = 0; i < 4; ++i) a += x[i] * y[(i + 1) % 4] - x[(i + 1) % 4] * y[i];
    return std::abs(a) / 2;
  }
};

// The background the card lies on, as a plane of grey fitted to the photograph's
// outer ring (light falls off across a desk), and how much the ring strays from it.
struct Background {
  double level = 0, dx = 0, dy = 0;  // grey at (0, 0) and its change a pixel across and down
  int spread = 0;
  double at(int x, int y) const { return level + dx * x + dy * y; }
};

Background ring_background(PIX *grey) {
  const int w = pixGetWidth(grey), h = pixGetHeight(grey), ring = std::max(2, std::min(w, h) / 40);
  struct Sample {
    int x, y, v;
  };
  std::vector<Sample> samples;
  for (int y = 0; y < h; ++y) {
    const l_uint32 *line = pixGetData(grey) + y * pixGetWpl(grey);
    const bool edge_row = y < ring || y >= h - ring;
    for (int x = 0; x < w; ++x) {
      if (!edge_row && x >= ring && x < w - ring) x = w - ring;
      samples.push_back({x, y, static_cast<int>(GET_DATA_BYTE(line, x))});
    }
  }
  Background b;
  std::vector<int> residuals(samples.size());
  auto spread_of = [&](const Background &plane) {
    for (size_t i = 0; i < samples.size(); ++i)
      residuals[i] = static_cast<int>(std::lround(samples[i].v - plane.at(samples[i].x, samples[i].y)));
    std::vector<int> sorted = residuals;
    auto quantile = [&](double q) {
      const auto k = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1));
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(k), sorted.end());
      return sorted[k];
    };
    return std::pair{quantile(0.5), quantile(0.8) - quantile(0.2)};
  };
  // Least squares, then again without the samples far off the first fit (a finger or
  // the card's corner reaching into the ring).
  int centre = 0, limit = 0;
  for (int pass = 0; pass < 2; ++pass) {
    double s[3][4] = {};
    for (size_t i = 0; i < samples.size(); ++i) {
      if (pass > 0 && std::abs(residuals[i] - centre) > limit) continue;
      const double row[3] = {1, static_cast<double>(samples[i].x), static_cast<double>(samples[i].y)};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) s[r][c] += row[r] * row[c];
        s[r][3] += row[r] * samples[i].v;
      }
    }
    // Gaussian elimination of the 3 × 3 normal equations.
    for (int c = 0; c < 3; ++c) {
      int pivot = c;
      for (int r = c + 1; r < 3; ++r)
        if (std::abs(s[r][c]) > std::abs(s[pivot][c])) pivot = r;
      std::swap(s[c], s[pivot]);
      if (std::abs(s[c][c]) < 1e-9) return b;
      for (int r = 0; r < 3; ++r) {
        if (r == c) continue;
        const double f = s[r][c] / s[c][c];
        for (int k = c; k < 4; ++k) s[r][k] -= f * s[c][k];
      }
    }
    b.level = s[0][3] / s[0][0];
    b.dx = s[1][3] / s[1][1];
    b.dy = s[2][3] / s[2][2];
    const auto [median, spread] = spread_of(b);
    centre = median;
    limit = std::max(12, 3 * spread);
    b.level += median;
    b.spread = spread;
  }
  return b;
}

// The card's corners in the search picture: the largest region that stands out from
// the background ring, when it is as big and as four-cornered as a card.
std::optional<Corners> find_card(PIX *grey) {
  const int w = pixGetWidth(grey), h = pixGetHeight(grey);
  const Background background = ring_background(grey);
  const int threshold = std::max(28, 2 * background.spread);
  PixPtr mask(pixCreate(w, h, 1));
  for (int y = 0; y < h; ++y) {
    const l_uint32 *in = pixGetData(grey) + y * pixGetWpl(grey);
    l_uint32 *out = pixGetData(mask.get()) + y * pixGetWpl(mask.get());
    for (int x = 0; x < w; ++x)
      if (std::abs(GET_DATA_BYTE(in, x) - background.at(x, y)) > threshold) SET_DATA_BIT(out, x);
  }
  // Join the card's print to its stock, fill what is left inside and drop thin strays.
  mask.reset(pixCloseBrick(nullptr, mask.get(), 5, 5));
  if (PixPtr holes{pixHolesByFilling(mask.get(), 4)}) pixOr(mask.get(), mask.get(), holes.get());
  mask.reset(pixOpenBrick(nullptr, mask.get(), 7, 7));
  if (!mask) return std::nullopt;
  PIXA *parts = nullptr;
  BOXA *boxes = pixConnComp(mask.get(), &parts, 8);
  boxaDestroy(&boxes);
  if (!parts) return std::nullopt;
  int best = -1, best_count = 0;
  for (int i = 0; i < pixaGetCount(parts); ++i) {
    PIX *part = pixaGetPix(parts, i, L_CLONE);
    l_int32 n = 0;
    pixCountPixels(part, &n, nullptr);
    pixDestroy(&part);
    if (n > best_count) best = i, best_count = n;
  }
  std::optional<Corners> found;
  if (best >= 0 && best_count > 0.1 * w * h && best_count < 0.97 * w * h) {
    PIX *part = pixaGetPix(parts, best, L_CLONE);
    l_int32 bx = 0, by = 0;
    pixaGetBoxGeometry(parts, best, &bx, &by, nullptr, nullptr);
    // Extremes along the diagonals: the corners of a card turned less than 45°.
    Corners c{};
    double key[4] = {1e18, -1e18, -1e18, -1e18};
    for (int y = 0; y < pixGetHeight(part); ++y) {
      const l_uint32 *line = pixGetData(part) + y * pixGetWpl(part);
      for (int x = 0; x < pixGetWidth(part); ++x) {
        if (!GET_DATA_BIT(line, x)) continue;
        const double px = x + bx, py = y + by;
        const double k[4] = {px + py, px - py, px + py, py - px};
        for (int i = 0; i < 4; ++i) {
          if (i == 0 ? k[i] < key[i] : k[i] > key[i]) {
            key[i] = k[i];
            c.x[i] = px;
            c.y[i] = py;
          }
        }
      }
    }
    pixDestroy(&part);
    const double aspect = c.width() / std::max(1.0, c.height());
    const double fill = best_count / std::max(1.0, c.area());
    if (aspect > 1.3 && aspect < 1.95 && fill > 0.9 && fill < 1.08) found = c;
  }
  pixaDestroy(&parts);
  return found;
}

// Samples the quadrilateral of `grey` into an upright card through the projective
// map from card to photograph.
PixPtr warp(PIX *grey, const Corners &c) {
  PTA *card = ptaCreate(4), *photo = ptaCreate(4);
  const float cx[4] = {0, kCardWidth, kCardWidth, 0}, cy[4] = {0, 0, kCardHeight, kCardHeight};
  for (int i = 0; i < 4; ++i) {
    ptaAddPt(card, cx[i], cy[i]);
    ptaAddPt(photo, static_cast<float>(c.x[i]), static_cast<float>(c.y[i]));
  }
  l_float32 *vc = nullptr;
  const bool failed = getProjectiveXformCoeffs(card, photo, &vc) != 0;
  ptaDestroy(&card);
  ptaDestroy(&photo);
  if (failed) throw Failure("cannot straighten the card");
  const int w = pixGetWidth(grey), h = pixGetHeight(grey), wpl = pixGetWpl(grey);
  const l_uint32 *src = pixGetData(grey);
  PixPtr out(pixCreate(kCardWidth, kCardHeight, 8));
  auto at = [&](int x, int y) {
    return static_cast<double>(GET_DATA_BYTE(src + std::clamp(y, 0, h - 1) * wpl, std::clamp(x, 0, w - 1)));
  };
  for (int y = 0; y < kCardHeight; ++y) {
    l_uint32 *line = pixGetData(out.get()) + y * pixGetWpl(out.get());
    for (int x = 0; x < kCardWidth; ++x) {
      const double d = vc[6] * x + vc[7] * y + 1;
      const double u = (vc[0] * x + vc[1] * y + vc[2]) / d, v = (vc[3] * x + vc[4] * y + vc[5]) / d;
      const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
      const double fu = u - iu, fv = v - iv;
      const double value = (at(iu, iv) * (1 - fu) + at(iu + 1, iv) * fu) * (1 - fv) +
                           (at(iu, iv + 1) * (1 - fu) + at(iu + 1, iv + 1) * fu) * fv;
      SET_DATA_BYTE(line, x, static_cast<int>(value + 0.5));
    }
  }
  LEPT_FREE(vc);
  return out;
}

PixPtr scaled(PIX *pix, double factor) {
  PixPtr out(factor < 0.98 || factor > 1.02 ? pixScale(pix, static_cast<float>(factor), static_cast<float>(factor))
                                            : pixClone(pix));
  if (!out) throw Failure("cannot scale the image");
  return out;
}

// Levels a page turned up to 12° by the lines of its print: the angle at which the
// rows of ink line up best. A card's few short lines line up less sharply than a
// page of text's, so a weaker peak than Leptonica's deskew asks for is taken; a
// wrong angle costs a second reading at the angle of the recogniser's lines.
PixPtr levelled(PIX *page) {
  PixPtr binary(pixConvertTo1(page, kDeskewLevel));
  l_float32 angle = 0, confidence = 0;
  if (!binary || pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, 2, 2, 12.0f, 1.0f, 0.01f) != 0 ||
      confidence < kMinSkewConfidence || std::abs(angle) < 0.1f)
    return PixPtr(pixClone(page));
  PixPtr level(pixRotate(page, angle * static_cast<float>(M_PI / 180), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  return level ? std::move(level) : PixPtr(pixClone(page));
}

}  // namespace

PixPtr straightened_card(PIX *photo) {
  PixPtr grey = straightened_grey(photo);
  PixPtr even(pixBackgroundNormSimple(grey.get(), nullptr, nullptr));
  if (!even) return grey;
  // Print black and the stock white (its faint pattern with it): the levelled
  // background stands near 200.
  PixPtr contrast(pixGammaTRC(nullptr, even.get(), 1.0f, kBlackLevel, kWhiteLevel));
  return contrast ? std::move(contrast) : std::move(even);
}

PixPtr ink(PIX *card) {
  PixPtr binary(pixThresholdToBinary(card, kInkLevel));
  if (!binary) throw Failure("cannot threshold the image");
  return binary;
}

PixPtr straightened_grey(PIX *photo) {
  PixPtr grey(pixConvertTo8(photo, 0));
  if (!grey) throw Failure("cannot convert the image to grey");
  const int w = pixGetWidth(grey.get()), h = pixGetHeight(grey.get());
  const double search = std::min(1.0, static_cast<double>(kSearchSize) / std::max(w, h));
  if (auto corners = find_card(scaled(grey.get(), search).get())) {
    Corners c = *corners;
    // Shrink a large photograph first, so sampling does not skip pixels.
    const double card_px = c.width() / search;
    const double pre = std::min(1.0, 1.5 * kCardWidth / card_px);
    for (int i = 0; i < 4; ++i) {
      c.x[i] = (c.x[i] + 0.5) / search * pre;
      c.y[i] = (c.y[i] + 0.5) / search * pre;
    }
    return warp(scaled(grey.get(), pre).get(), c);
  }
  // No card edge: the photograph is the card (with at most a light margin).
  const double aspect = static_cast<double>(w) / h;
  const double margin = std::abs(aspect - kCardAspect) < 0.08 ? 1.0 : 1.22;
  PixPtr page = scaled(grey.get(), kCardWidth * margin / w);
  return levelled(page.get());
}

}  // namespace morvek::ocr
