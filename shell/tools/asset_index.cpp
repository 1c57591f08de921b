/*
 * Hashes keys with SipHash and gives each key of a fixed set its own slot in a table with no gaps.
 * The builder groups keys into buckets by one part of the hash, then searches for a displacement
 * pair per bucket that sends its members to free slots. Lookup repeats the same hash and slot
 * arithmetic, so it needs the builder's hash key, displacements and both counts unchanged. A key
 * outside the set still lands on some slot, so a caller has to compare the stored key.
 */
#include "asset_index.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_set>

namespace quorvant::assets {
namespace {

// Needs b from 1 to 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Assembles the value from p[7] down to p[0], so the result doesn't depend on host byte order or
// alignment; eight bytes must be readable.
std::uint64_t read_le64(const unsigned char *p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// SplitMix64: the deterministic sequence of hash keys the builder tries.
std::uint64_t next_key(std::uint64_t &state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct KeyHashes {
  std::uint32_t g, f1, f2;
};

KeyHashes key_hashes(std::string_view key, std::uint64_t hash_key) {
  Hash128 h = siphash128(0, hash_key, key.data(), key.size());
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

// Builder and lookup share this rule. With f1 = 7, f2 = 3, d = {2, 4} and 10 slots, v is 4 + 14 +
// 3 = 21, giving slot 1. Widening v to 64 bits would change the slots wherever the sum wraps.
inline std::size_t slot_for(const KeyHashes &h, Displacement d, std::size_t slot_count) {
  std::uint32_t v = d.d2 + h.f1 * d.d1 + h.f2;  // wrapping 32-bit arithmetic
  return v % slot_count;
}

}  // namespace

Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, const void *data, std::size_t size,
                   int compression, int finalization) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const auto *p = static_cast<const unsigned char *>(data);
  std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = read_le64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < compression; ++r) s.round();
    s.v0 ^= m;
  }
  // The final block carries the size's low byte on top and the 0 to 7 leftover bytes below. For
  // size 10 that is 10 << 56 | p[9] << 8 | p[8].
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
  for (std::size_t i = 0; i < size % 8; ++i) last |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
  s.v3 ^= last;
  for (int r = 0; r < compression; ++r) s.round();
  s.v0 ^= last;

  s.v2 ^= 0xee;
  for (int r = 0; r < finalization; ++r) s.round();
  Hash128 out;
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < finalization; ++r) s.round();
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

std::size_t perfect_hash_slot(std::string_view key, std::uint64_t hash_key,
                              const Displacement *displacements, std::size_t displacement_count,
                              std::size_t slot_count) {
  KeyHashes h = key_hashes(key, hash_key);
  return slot_for(h, displacements[h.g % displacement_count], slot_count);
}

std::optional<PerfectHashIndex> build_perfect_hash(const std::vector<std::string> &keys) {
  {
    // Equal keys hash alike under every hash key, so without this check the retry loop below would
    // never end.
    std::unordered_set<std::string_view> seen;
    for (const auto &k : keys)
      if (!seen.insert(k).second) return std::nullopt;
  }
  // With no keys, n is 1, so there is still one bucket and one displacement pair and neither
  // modulus is zero. 11 keys give (11 + 4) / 5 = 3 buckets.
  const std::size_t n = std::max<std::size_t>(keys.size(), 1);
  const std::size_t bucket_count = (n + keys_per_displacement - 1) / keys_per_displacement;
  std::uint64_t seed = 0x51a7c0de2b0f5eedULL;

  for (;;) {
    PerfectHashIndex index;
    index.hash_key = next_key(seed);
    std::vector<KeyHashes> hashes;
    hashes.reserve(keys.size());
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      hashes.push_back(key_hashes(keys[i], index.hash_key));
      buckets[hashes.back().g % bucket_count].push_back(i);
    }
    // Largest buckets first: they are the hardest to place.
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    index.displacements.assign(bucket_count, {});
    index.slot_of_key.assign(keys.size(), 0);
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> trial;
    bool placed_all = true;
    for (std::size_t b : order) {
      const auto &members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      // d2 shifts a bucket's members together, while d1 changes the spacing between them.
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          trial.clear();
          bool ok = true;
          for (std::size_t m : members) {
            std::size_t slot = slot_for(hashes[m], {d1, d2}, n);
            if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
              ok = false;
              break;
            }
            trial.push_back(slot);
          }
          if (!ok) continue;
          // Slots are claimed only once the whole bucket fits, so a rejected pair leaves nothing
          // to undo.
          for (std::size_t j = 0; j < members.size(); ++j) {
            taken[trial[j]] = true;
            index.slot_of_key[members[j]] = trial[j];
          }
          index.displacements[b] = {d1, d2};
          placed = true;
        }
      }
      // No pair fits this bucket, so all placements are dropped and the next hash key regroups the
      // keys.
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return index;
  }
}

}  // namespace quorvant::assets
