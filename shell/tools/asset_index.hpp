// The perfect-hash index of the embedded web UI: the keyed hash, the slot rule the
// shell looks keys up with, and the builder the asset generator (and the tests)
// use to find displacements and a hash key under which every key has its own slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::assets {

struct Hash128 {
  std::uint64_t h1 = 0;  // first half of the output
  std::uint64_t h2 = 0;  // second half
};

// SipHash with the 128-bit output; `compression` and `finalization` are the
// round counts (1 and 3 for the index, 2 and 4 for the reference vectors).
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, const void *data, std::size_t size,
                   int compression = 1, int finalization = 3);

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// Keys per displacement pair; the index has ceil(n / 5) pairs.
inline constexpr std::size_t keys_per_displacement = 5;

// The slot of `key` in a table of `slot_count` entries (slot_count > 0,
// displacements non-empty).
std::size_t perfect_hash_slot(std::string_view key, std::uint64_t hash_key,
                              const Displacement *displacements, std::size_t displacement_count,
                              std::size_t slot_count);

struct PerfectHashIndex {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of_key;  // slot_of_key[i] is the slot of keys[i]
};

// Finds an index over distinct keys. Deterministic: the same keys give the same
// index. Returns nothing only if the keys are not distinct.
std::optional<PerfectHashIndex> build_perfect_hash(const std::vector<std::string> &keys);

}  // namespace quorvant::assets
