// Shared set-up of the libFuzzer harnesses: a private folder per process, a settings
// file that points the object store at a closed loopback port, and a public key.
#pragma once

#include "morvek.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace morvek_fuzz {

// Around the fixtures' parcels (CGCS2000 GK CM 102E, near 102°E 25°N); runs start in the
// repository root, where the fixtures' paths are relative to.
inline const char *const kFixtureClip =
    R"({"type":"Polygon","coordinates":[[[101.99,25.02],[102.02,25.02],[102.02,25.05],[101.99,25.05],[101.99,25.02]]]})";

inline const std::filesystem::path &work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("morvek-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Settings and a 2048-bit key for the entry points that read them; the library's log
// goes to a file, so a run prints only the fuzzer's own lines.
inline void set_up() {
  const auto &dir = work_dir();
  if (EVP_PKEY *key = EVP_RSA_gen(2048)) {
    if (FILE *f = std::fopen((dir / "key.pem").c_str(), "w")) {
      PEM_write_PUBKEY(f, key);
      std::fclose(f);
    }
    EVP_PKEY_free(key);
  }
  std::ofstream(dir / "settings.json")
      << R"({"objectStore":{"writeBase":"http://127.0.0.1:9/oss/","writeUser":"u","writePassword":"p","timeoutSeconds":1},)"
      << R"("backend":{"publicKeyFile":"key.pem"}})";
  ::setenv("QUORVANT_SETTINGS", (dir / "settings.json").c_str(), 1);
  ::setenv("MORVEK_LOG", "/dev/null", 1);
}

// GDAL's and PROJ's start-up (drivers, the coordinate-system database) happens on the
// first shapefile read; done here, it is not timed as part of the first input.
inline void warm_up_shapefiles() { clip_shp("morvek/fixtures/shp/parcels_gbk.shp", kFixtureClip, true); }

// Reads the input front to back: numbers from its first bytes, then texts cut at NUL.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return static_cast<int32_t>(v);
  }
  double number() {
    // Small integers, fractions and the extremes, rather than raw bit patterns only.
    switch (byte() % 4) {
      case 0: return static_cast<int8_t>(byte());
      case 1: return int32() / 1000.0;
      case 2: {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      default: return byte() % 2 ? 1e308 : -1e-300;
    }
  }
  std::string text() {
    const uint8_t *from = p_;
    while (p_ < end_ && *p_ != 0) ++p_;
    std::string t(reinterpret_cast<const char *>(from), static_cast<size_t>(p_ - from));
    if (p_ < end_) ++p_;
    return t;
  }
  size_t rest_size() const { return static_cast<size_t>(end_ - p_); }
  std::string take(size_t n) {
    n = std::min(n, rest_size());
    std::string t(reinterpret_cast<const char *>(p_), n);
    p_ += n;
    return t;
  }
  std::string rest() {
    std::string t(reinterpret_cast<const char *>(p_), static_cast<size_t>(end_ - p_));
    p_ = end_;
    return t;
  }

 private:
  const uint8_t *p_;
  const uint8_t *end_;
};

}  // namespace morvek_fuzz
