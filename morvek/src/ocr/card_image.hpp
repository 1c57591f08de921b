// Finding an identity card in a photograph and straightening it into an upright page
// the recogniser reads well.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace morvek::ocr {

struct PixDeleter {
  void operator()(PIX *p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The width of the straightened card: its printed values come out some 35 to 45
// pixels high, where the recogniser reads Chinese best.
constexpr int kCardWidth = 1100;

// Grey picture of the card alone, its background levelled, straightened (perspective and turn) and scaled
// to kCardWidth. Where no card edge stands out from the background (flat scans, a
// card on white paper) the whole photograph is taken as the card, deskewed.
// Throws Failure when Leptonica cannot process the picture.
PixPtr straightened_card(PIX *photo);

// Black print on white: the card's background pattern, shading and noise removed, so
// the recogniser's own threshold has nothing left to get wrong.
PixPtr ink(PIX *card);

}  // namespace morvek::ocr
