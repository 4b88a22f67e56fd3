#pragma once
// The hashes of the list's two tables: a seeded multiplicative hash of 64-bit values, which is a
// bijection (equal hashes mean equal values), and the bucket a hash falls into.

#include <cstddef>
#include <cstdint>

#include "host/compiler.h"

namespace wardlane::list_internal {

inline constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;

// The bucket among `buckets` of a value whose multiplicative hash is `hash`: the hash's top half,
// scaled. It shifts by constants only; a shift by a variable amount costs three steps on common
// processors.
WARDLANE_FORCE_INLINE std::size_t BucketOfHash(std::uint64_t hash, std::size_t buckets) noexcept {
  return static_cast<std::size_t>((hash >> 32) * buckets >> 32);
}

// A value's hash under `seed`.
WARDLANE_FORCE_INLINE std::uint64_t HashOf(std::uint64_t value, std::uint64_t seed) noexcept {
  return (value ^ seed) * kHashMultiplier;
}

WARDLANE_FORCE_INLINE std::uint64_t ValueOfHash(std::uint64_t hash, std::uint64_t seed) noexcept {
  constexpr std::uint64_t kInverse = [] {  // of kHashMultiplier, modulo 2^64 (Newton's method)
    std::uint64_t inverse = kHashMultiplier;
    for (int i = 0; i < 5; ++i) inverse *= 2 - kHashMultiplier * inverse;
    return inverse;
  }();
  static_assert(kInverse * kHashMultiplier == 1);
  return (hash * kInverse) ^ seed;
}

WARDLANE_FORCE_INLINE std::size_t Bucket(std::uint64_t value, std::uint64_t seed,
                                         std::size_t buckets) noexcept {
  return BucketOfHash(HashOf(value, seed), buckets);
}

// Turns the sizes in counts[0 .. n) into where each group starts, the first at `base`; returns
// where the last ends.
template <typename Count>
Count SizesToStarts(Count* counts, std::size_t n, Count base = 0) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const Count size = counts[i];
    counts[i] = base;
    base += size;
  }
  return base;
}

// The seed of the hashes of the lists this process builds, drawn from a random source at the first
// build: the buckets that a list's entries fall into cannot be known in advance.
std::uint64_t ProcessSeed() noexcept;

}  // namespace wardlane::list_internal
