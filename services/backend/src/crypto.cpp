/*
 * Wraps OpenSSL for base64, hashing, random values and one RSA key pair. Input that cannot be
 * decoded or decrypted comes back as nullopt, while failed random draws and key files that cannot
 * be read or written throw. load_or_create reads or generates the private key, then brings the
 * public copies into line with it. decrypt turns its text into cipher blocks through base64_decode
 * and opens them one by one with that key.
 */
#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace backend {
namespace fs = std::filesystem;

std::string base64_encode(const std::string &bytes) {
  // The extra byte holds the terminating NUL that EVP_EncodeBlock writes but does not count in n.
  // For 4 input bytes the buffer is 4 * 2 + 1 = 9 long, n is 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                          reinterpret_cast<const unsigned char *>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(const std::string &text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
  // Line breaks and blanks are gone by now, so wrapped text passes. Empty text counts as a
  // failure, not as an empty result.
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                          reinterpret_cast<const unsigned char *>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "QQ==" gives n
  // = 3 and pad = 2, which leaves the single byte "A".
  std::size_t pad = 0;
  if (clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string sha256_hex(const std::string &data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char *hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
    throw std::runtime_error("no random bytes");
  static const char *hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::uint64_t random_below(std::uint64_t bound) {
  // The largest multiple of bound that fits; draws at or above it are repeated, because a plain
  // remainder would favour small results. For bound 10 the remainder of UINT64_MAX is 5, so the
  // top six values are drawn again. The bound must not be 0, as it is a divisor.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    std::uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&v), sizeof v) != 1)
      throw std::runtime_error("no random bytes");
    if (v < limit) return v % bound;
  }
}

bool equal_constant_time(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered without leaving the loop early, so the running time does not tell
  // where the first mismatch is. Only a difference in length returns at once.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct KeyPair::Impl {
  EVP_PKEY *key = nullptr;
  // EVP_PKEY_free accepts null, so an Impl dropped before its key was set needs no special case.
  ~Impl() { EVP_PKEY_free(key); }
};

KeyPair::KeyPair(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here and not in the header, because unique_ptr needs
// the complete Impl to delete it.
KeyPair::KeyPair(KeyPair &&) noexcept = default;
KeyPair &KeyPair::operator=(KeyPair &&) noexcept = default;
KeyPair::~KeyPair() = default;

static std::string public_pem(EVP_PKEY *key) {
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char *data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

// Writes a sibling ".tmp" file and renames it over the target, so a reader finds either the old
// content or the complete new one. The mode is set while the file is still empty, before any key
// text is in it.
static void write_file(const fs::path &path, const std::string &text, mode_t mode) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
    ::chmod(tmp.c_str(), mode);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  ::chmod(tmp.c_str(), mode);
  fs::rename(tmp, path);
}

KeyPair KeyPair::load_or_create(const fs::path &keys_dir, const fs::path &public_copy) {
  fs::create_directories(keys_dir);
  ::chmod(keys_dir.c_str(), 0700);
  const fs::path private_path = keys_dir / "private.pem";
  auto impl = std::make_unique<Impl>();
  if (fs::exists(private_path)) {
    FILE *f = std::fopen(private_path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + private_path.string());
    impl->key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    // An existing but unreadable key file stops the start instead of being replaced: a new key
    // could not decrypt what was encrypted for the old one.
    if (!impl->key) throw std::runtime_error("unreadable private key " + private_path.string());
  } else {
    impl->key = EVP_RSA_gen(2048);
    if (!impl->key) throw std::runtime_error("cannot generate the RSA key");
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, impl->key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    // The private key is stored before its public half is written anywhere, so a failure here
    // throws before anyone can encrypt for a key that was lost.
    write_file(private_path, pem, 0600);
  }
  const std::string pub = public_pem(impl->key);
  for (const fs::path &p : {keys_dir / "public.pem", public_copy}) {
    if (p.empty()) continue;
    std::ifstream in(p, std::ios::binary);
    std::stringstream have;
    have << in.rdbuf();
    // A missing file leaves the stream failed and is written; a copy that already matches is left
    // untouched.
    if (!in || have.str() != pub) write_file(p, pub, 0644);
  }
  return KeyPair(std::move(impl));
}

std::optional<std::string> KeyPair::decrypt(const std::string &base64_text) const {
  auto cipher = base64_decode(base64_text);
  if (!cipher) return std::nullopt;
  const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(impl_->key));
  // The cipher text must be a whole number of key-sized blocks. With a 2048-bit key a block is 256
  // bytes, so 512 bytes take two passes and 300 are refused.
  if (cipher->empty() || cipher->size() % block != 0) return std::nullopt;
  std::string plain;
  for (std::size_t off = 0; off < cipher->size(); off += block) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(impl_->key, nullptr);
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
    // Goes in as the room in part and comes back as the plaintext length, which is shorter than
    // the block because of the OAEP padding.
    std::size_t outlen = block;
    std::string part(block, '\0');
    ok = ok && EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(part.data()), &outlen,
                                reinterpret_cast<const unsigned char *>(cipher->data() + off),
                                block) == 1;
    EVP_PKEY_CTX_free(ctx);
    // One bad block discards the plaintext gathered so far; no partial result is returned.
    if (!ok) return std::nullopt;
    part.resize(outlen);
    plain += part;
  }
  return plain;
}

} // namespace backend
