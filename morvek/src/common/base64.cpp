/*
 * Converts between raw bytes and base64 text through one 64-letter alphabet. The decoder's reverse
 * table is built from that same alphabet at compile time, so the two directions cannot drift
 * apart.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace morvek {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  // Bytes outside the alphabet keep -1, which the decoder takes as a refusal; hence the signed
  // element type.
  for (auto &v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t i = 0, n = bytes.size();
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left: "M" is 77, giving letters 19 and 16, so "TQ==".
  if (n - i == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0, quantum = 0, pad = 0;
  for (unsigned char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      ++pad;
      ++quantum;
      continue;
    }
    if (pad) return std::nullopt;  // data after padding
    int8_t v = kTable[c];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    ++quantum;
    // Old bits stay in acc and shift out at the top; the mask picks just the newest whole byte.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  int rest = quantum % 4;
  // A lone last letter holds six bits, less than a byte. "TQ" and "TQ==" both decode to "M", while
  // "TQ=" fails because padding must complete the group of four.
  if (pad > 2 || rest == 1 || (pad && rest != 0)) return std::nullopt;
  return out;
}

}  // namespace morvek
