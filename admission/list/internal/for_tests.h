#pragma once
// What tests and benchmarks know of the store's hashing, to make lists whose ids fall where they
// choose. The product uses none of it.

#include <cstddef>
#include <cstdint>

#include "admission/list/internal/hashing.h"

namespace wardlane::list_internal {

// The bucket among 2^bits that `id` falls into under `seed`.
inline std::size_t BucketOfId(std::uint64_t id, std::uint64_t seed, int bits) noexcept {
  return Bucket(id, seed, std::size_t{1} << bits);
}

// The id whose hash under `seed` is `hash` (ids whose hashes share their top bits share a bucket).
inline std::uint64_t IdOfHash(std::uint64_t hash, std::uint64_t seed) noexcept {
  return ValueOfHash(hash, seed);
}

}  // namespace wardlane::list_internal
