/*
 * Loads an RSA public key from a size-capped file, encrypts the text chunk by chunk with OAEP and
 * returns the joined blocks as base64. OpenSSL objects are held in unique_ptrs, so a Failure
 * thrown halfway releases them.
 */
#include "crypto/public_key.hpp"

#include "boundary.hpp"
#include "common/base64.hpp"
#include "common/small_file.hpp"

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace morvek::crypto {
namespace {

// A PEM public key of 16384 bits is under 3 KB.
constexpr std::size_t kMaxKeyFile = 64 * 1024;

struct KeyDeleter {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct DecoderDeleter {
  void operator()(OSSL_DECODER_CTX *d) const { OSSL_DECODER_CTX_free(d); }
};

std::unique_ptr<EVP_PKEY, KeyDeleter> read_key(const std::filesystem::path &file) {
  const std::string pem = read_small_file(file, kMaxKeyFile, "public key");
  EVP_PKEY *key = nullptr;
  // No structure named: the decoder accepts both SubjectPublicKeyInfo and PKCS#1.
  std::unique_ptr<OSSL_DECODER_CTX, DecoderDeleter> dec(OSSL_DECODER_CTX_new_for_pkey(
      &key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  if (!dec) throw Failure("cannot set up the key decoder");
  const auto *data = reinterpret_cast<const unsigned char *>(pem.data());
  size_t len = pem.size();
  // The decoder delivers the key through the address given at set-up, so both its result and the
  // pointer are checked before the unique_ptr takes ownership.
  if (!OSSL_DECODER_from_data(dec.get(), &data, &len) || key == nullptr)
    throw Failure("not an RSA public key in PEM: " + file.string());
  return std::unique_ptr<EVP_PKEY, KeyDeleter>(key);
}

}  // namespace

std::string encrypt(std::string_view plaintext, const std::filesystem::path &key_file) {
  auto key = read_key(key_file);
  std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0)
    throw Failure("cannot set up RSA-OAEP");
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  const size_t digest = 32;
  // Must come before the subtraction: the sizes are unsigned, so a 512-bit key (k = 64) would make
  // 64 - 66 wrap to a huge chunk.
  if (k <= 2 * digest + 2) throw Failure("public key too small for OAEP with SHA-256");
  const size_t chunk = k - 2 * digest - 2;

  std::string cipher;
  size_t offset = 0;
  // The body runs once even for empty text. With k = 256, 400 bytes go as 190, 190 and 20, giving
  // 768 cipher bytes.
  do {
    const size_t n = std::min(chunk, plaintext.size() - offset);
    // Goes in as the room in block and comes back as the bytes written. Blocks are joined without
    // length marks, so each must be exactly k bytes to be found again.
    size_t out_len = k;
    std::string block(k, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char *>(block.data()), &out_len,
                         reinterpret_cast<const unsigned char *>(plaintext.data() + offset), n) <= 0 ||
        out_len != k)
      throw Failure("RSA-OAEP encryption failed");
    cipher += block;
    offset += n;
  } while (offset < plaintext.size());
  return base64_encode(cipher);
}

}  // namespace morvek::crypto
