// Telling apart characters the recogniser confuses by the shape of their print.
#include "ocr/glyph_match.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PixDeleter {
  void operator()(PIX *p) const { pixDestroy(&p); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

// `text` printed at the size of a card's name (some 40 pixels), black on white, with
// room around it and blurred as a photograph's print is; 1 bit.
Pix printed(const char *family, const std::string &text, double blur = 1.2) {
  constexpr int kSide = 64;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSide, kSide);
  cairo_t *cr = cairo_create(surface);
  cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 40);
  cairo_move_to(cr, 10, 46);
  cairo_show_text(cr, text.c_str());
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  Pix grey(pixCreate(kSide, kSide, 8));
  const unsigned char *data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      pixSetPixel(grey.get(), x, y, 255 - data[y * cairo_image_surface_get_stride(surface) + x]);
  cairo_surface_destroy(surface);
  const int radius = static_cast<int>(blur + 0.5);
  Pix soft(radius > 0 ? pixBlockconv(grey.get(), radius, radius) : pixClone(grey.get()));
  return Pix(pixThresholdToBinary(soft.get(), 160));
}

// Pairs the recogniser took for one another on the generated cards. 凤 and 风 differ
// in one short stroke: a print of one may be left untold, but never told as the other.
TEST(GlyphMatch, TellsCharactersTheRecogniserConfuses) {
  struct Case {
    const char *print;
    std::u32string candidates;  // the print's character first
    bool may_be_untold;
  } cases[] = {
      {"萱", U"萱宣", false}, {"晗", U"晗普", false}, {"睿", U"睿睾", false}, {"怡", U"怡恰总", false},
      {"凤", U"凤风几", true}, {"白", U"白自", false}, {"涵", U"涵浩", false}, {"晨", U"晨展", false},
      {"鹏", U"鹏腐腊", false}, {"孟", U"孟盂", false}, {"峰", U"峰嶂峄", false}, {"荣", U"荣茉", false},
      {"恰", U"恰怡", false}, {"吕", U"吕昌", false}, {"泽", U"泽涤", false},
  };
  for (const char *family : {"Noto Sans CJK SC", "Noto Serif CJK SC"}) {
    for (const Case &c : cases) {
      const Pix print = printed(family, c.print);
      ASSERT_TRUE(print);
      // Whatever order the candidates come in.
      for (size_t first = 0; first < c.candidates.size(); ++first) {
        std::vector<char32_t> options(c.candidates.begin(), c.candidates.end());
        std::rotate(options.begin(), options.begin() + static_cast<long>(first), options.end());
        const auto match = morvek::ocr::match_glyph(print.get(), options);
        if (!match.pick) {
          EXPECT_TRUE(c.may_be_untold) << family << " " << c.print << " untold";
          continue;
        }
        EXPECT_EQ(options[*match.pick], c.candidates[0]) << family << " " << c.print;
      }
    }
  }
}

TEST(GlyphMatch, LeavesUntoldWhatFitsNoCandidate) {
  const char32_t options[] = {U'萱', U'宣'};
  // Another character, and nothing.
  const Pix other = printed("Noto Sans CJK SC", "林");
  EXPECT_FALSE(morvek::ocr::match_glyph(other.get(), options).pick.has_value());
  const Pix blank(pixCreate(64, 64, 1));
  EXPECT_FALSE(morvek::ocr::match_glyph(blank.get(), options).pick.has_value());
  // One candidate only: told when it fits.
  const char32_t one[] = {U'萱'};
  EXPECT_TRUE(morvek::ocr::match_glyph(printed("Noto Serif CJK SC", "萱").get(), one).pick.has_value());
  EXPECT_FALSE(morvek::ocr::match_glyph(other.get(), one).pick.has_value());
}

}  // namespace
