// Identity-card recognition on mutated images (JPEG and PNG bytes as they arrive after
// base64 decoding).
#include "boundary.hpp"
#include "fuzz_support.hpp"
#include "ocr/id_card.hpp"

#include <leptonica/allheaders.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  morvek_fuzz::set_up();
  // Loading the language data takes seconds: done once here, not in the first input.
  PIX *blank = pixCreate(160, 100, 8);
  pixSetAllArbitrary(blank, 200);
  l_uint8 *png = nullptr;
  size_t size = 0;
  if (pixWriteMem(&png, &size, blank, IFF_PNG) == 0) {
    try {
      (void)morvek::ocr::recognise(std::string_view(reinterpret_cast<const char *>(png), size));
    } catch (const morvek::Failure &) {
    }
    lept_free(png);
  }
  pixDestroy(&blank);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    (void)morvek::ocr::recognise(std::string_view(reinterpret_cast<const char *>(data), size));
  } catch (const morvek::Failure &) {
  }
  return 0;
}
