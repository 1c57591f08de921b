// The public-key encryption entry point.
#include "morvek.h"

#include "boundary.hpp"
#include "crypto/public_key.hpp"
#include "settings.hpp"

namespace {

std::string encrypt(const char *data, const char *key_file) {
  std::string plaintext = morvek::arg(data, "szData");
  std::filesystem::path key = morvek::arg(key_file, "szPubkeyFile");
  // An empty path selects the key named in the settings, which are loaded only then; a null path
  // has already been refused by arg.
  if (key.empty()) {
    key = morvek::load_settings().path("backend.publicKeyFile");
    if (key.empty()) throw morvek::Failure("backend.publicKeyFile is not set");
  }
  return morvek::crypto::encrypt(plaintext, key);
}

}  // namespace

// An empty result means failure, since even empty text encrypts to one full block.
extern "C" const char *pub_encrypt(const char *szData, const char *szPubkeyFile) {
  return morvek::text_entry("pub_encrypt", [&] { return encrypt(szData, szPubkeyFile); });
}
