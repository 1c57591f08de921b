// Encryption for the back end with its RSA public key (OAEP, SHA-256).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvek::crypto {

// RSA-OAEP with SHA-256 (digest and MGF1) under the PEM public key in `key_file`
// (SubjectPublicKeyInfo "PUBLIC KEY" or PKCS#1 "RSA PUBLIC KEY"). The plaintext is
// cut into chunks of at most k - 66 bytes (k = modulus size in bytes, 190 for
// 2048 bits); the result is the base64 of the chunk ciphertexts, each exactly k
// bytes, concatenated in order. An empty plaintext is one chunk of 0 bytes.
std::string encrypt(std::string_view plaintext, const std::filesystem::path &key_file);

}  // namespace morvek::crypto
