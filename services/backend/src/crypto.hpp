// Keys, ciphertext and secrets of the back end: the RSA pair the sign-in code requests
// are encrypted with, tokens and their stored hashes.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace backend {

std::string base64_encode(const std::string &bytes);
std::optional<std::string> base64_decode(const std::string &text);

std::string sha256_hex(const std::string &data);
// Cryptographically random bytes, hex-encoded (2 characters per byte).
std::string random_hex(std::size_t bytes);
// A uniformly drawn number in [0, bound).
std::uint64_t random_below(std::uint64_t bound);
bool equal_constant_time(const std::string &a, const std::string &b);

// The private key lives in <keys>/private.pem (mode 0600); the public half is written
// to <keys>/public.pem and to every extra path given (where the native library looks).
class KeyPair {
public:
  static KeyPair load_or_create(const std::filesystem::path &keys_dir,
                                const std::filesystem::path &public_copy);
  KeyPair(KeyPair &&) noexcept;
  KeyPair &operator=(KeyPair &&) noexcept;
  ~KeyPair();

  // Standard base64 of one or more RSA-OAEP (SHA-256, MGF1 SHA-256) blocks, each the
  // size of the key; the plaintexts of the blocks are concatenated.
  std::optional<std::string> decrypt(const std::string &base64_text) const;

private:
  struct Impl;
  explicit KeyPair(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace backend
