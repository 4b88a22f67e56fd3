#pragma once
// The list's ids, kept for exact lookup as their 64-bit hashes (a bijection: equal hashes mean
// equal ids), grouped by the hash's top bits into buckets of about eight, with an index of where
// each bucket starts: a lookup reads one index pair and one short run of hashes. About 11 bytes an
// id.
//
// Built in two steps. The scan hands each id to a Builder, which writes its hash straight into the
// region of its part (the top bits of its bucket); each part, small enough for the caches, is then
// grouped by bucket. Inserting a million ids one by one into a table far larger than the caches
// would wait on memory for each. What the set holds at rest follows its distinct ids, however many
// times they were given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "admission/list/internal/hashing.h"
#include "host/compiler.h"

namespace wardlane {

class IdSet {
 public:
  IdSet() noexcept = default;

  class Builder;

  bool Contains(std::uint64_t id) const noexcept;
  // Starts fetching what Contains reads for `id`, without waiting for it.
  void Prefetch(std::uint64_t id) const noexcept;
  std::size_t size() const noexcept { return count_; }
  std::size_t HeapBytes() const noexcept;

 private:
  struct BucketSpan {
    const std::uint64_t* begin;
    const std::uint64_t* end;
  };
  // The hashes of the bucket that `hash` falls into; the set must hold ids.
  BucketSpan BucketOf(std::uint64_t hash) const noexcept;

  std::unique_ptr<std::uint64_t[]> hashes_;  // grouped by bucket
  std::unique_ptr<std::uint32_t[]> starts_;  // bucket b: hashes_[starts_[b] .. starts_[b + 1])
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  int bucket_bits_ = 0;     // 2^bucket_bits_ buckets; none when the set is empty
  std::uint64_t seed_ = 0;  // of every hash of this set
};

class IdSet::Builder {
 public:
  // For about `expected_ids` ids. Takes the memory at the first id, all at once, so that a
  // reload's peak holds nothing else and a list without ids takes none.
  Builder(std::size_t expected_ids, std::uint64_t seed) noexcept;

  // Each hash goes straight to its part's region, which has room for an eighth more than the
  // part's share. Should a part outgrow it all the same (the ids of a hostile list can share a
  // part), the parts are closed up and the rest of the hashes appended; should those fill the
  // room, its repeats are dropped, and it grows only when distinct ids fill half of it.
  WARDLANE_FORCE_INLINE void Add(std::uint64_t id) noexcept {
    const std::uint64_t hash = list_internal::HashOf(id, set_.seed_);
    std::size_t part = list_internal::BucketOfHash(hash, parts_now_);
    if (end_[part] == limit_[part]) [[unlikely]] {
      part = MakeRoom(hash);
    }
    out_[end_[part]++] = hash;
  }

  // Groups the ids by bucket, drops repeats and returns the set. `scratch`, `scratch_bytes` of
  // memory that is free to overwrite, serves as the work area when large enough. Throws
  // std::bad_alloc when Add could not make room.
  IdSet Finish(void* scratch, std::size_t scratch_bytes) &&;

 private:
  static constexpr std::size_t kMaxParts = 256;
  // The part `hash` goes to, once there is room for it there.
  std::size_t MakeRoom(std::uint64_t hash) noexcept;
  void Allocate();
  void StartAppending() noexcept;
  // Drops repeats from the appended hashes, or doubles the room.
  void DropAppendedRepeats() noexcept;
  void Grow();
  // Copies the set out into exact room when its room is mostly empty.
  void FitToSize();
  // Groups the parts in [begin[p], end_[p]) of hashes_, with `work` of room for
  // 2 * `largest` + (the buckets of a part) values, to the front of hashes_.
  void Group(int part_bits, std::uint64_t* work, std::size_t largest);

  IdSet set_;
  std::size_t expected_ids_;
  std::uint64_t* out_ = nullptr;  // set_.hashes_
  bool out_of_memory_ = false;
  std::uint64_t spare_ = 0;    // where the ids go once room could not be made
  std::size_t parts_now_ = 1;  // parts the hashes are written into now
  int part_bits_ = 0;
  bool appending_ = false;
  // Part p lies in [begin_[p], end_[p]) of the hashes, and may grow up to limit_[p].
  std::array<std::size_t, kMaxParts> begin_{};
  std::array<std::size_t, kMaxParts> end_{};
  std::array<std::size_t, kMaxParts> limit_{};
};

}  // namespace wardlane
