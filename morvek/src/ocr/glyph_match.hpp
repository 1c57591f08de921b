// Telling apart characters the recogniser confuses (萱 and 宣, 晗 and 普) by the shape
// of their print: the character's picture against each candidate drawn in a sans and
// a serif Chinese typeface.
#pragma once

#include <leptonica/allheaders.h>

#include <optional>
#include <span>
#include <vector>

namespace morvek::ocr {

struct GlyphMatch {
  // scores[f][c]: the correlation of the print in the picture with candidate c drawn
  // in typeface f, both scaled to a common square, at the shift where they fit best
  // (1 is the same shape).
  std::vector<std::vector<double>> scores;
  // For each typeface, where the print stands between the two candidates that fit it
  // best: 1 at the first, -1 at the second.
  std::vector<double> leads;
  std::optional<size_t> pick;  // the candidate the print clearly is
};

// Which of `candidates` the print in `glyph` (black on white, 1 bit, one character
// with some room around it) is: the one every installed typeface fits best, when it
// fits well and the print stands clearly nearer it than the next. No pick without an
// installed typeface or print.
GlyphMatch match_glyph(PIX *glyph, std::span<const char32_t> candidates);

}  // namespace morvek::ocr
