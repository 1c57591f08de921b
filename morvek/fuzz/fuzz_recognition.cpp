// Identity-card recognition on mutated images (JPEG and PNG bytes as they arrive after
// base64 decoding).
#include "boundary.hpp"
#include "fuzz_support.hpp"
#include "ocr/id_card.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  morvek_fuzz::set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    (void)morvek::ocr::recognise(std::string_view(reinterpret_cast<const char *>(data), size));
  } catch (const morvek::Failure &) {
  }
  return 0;
}
