#include "admission/list/id_set.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <utility>

namespace wardlane {
namespace {

using list_internal::BucketOfHash;
using list_internal::HashOf;
using list_internal::SizesToStarts;

// A bucket of more ids than this is kept sorted by hash: its repeats are found, and its ids looked
// up, in logarithmic time whatever it holds. Random ids never fill one that far (about eight a
// bucket); a hostile list built for one seed meets another.
constexpr std::size_t kLinearBucket = 48;
constexpr int kMaxPartBits = 8;

// Sorts `hashes`, least significant byte first, on the bytes in which they differ only; `scratch`
// holds as many values. Each pass also counts the byte of the next.
void SortHashes(std::uint64_t* hashes, std::size_t count, std::uint64_t* scratch) {
  std::uint64_t differ = 0;
  for (std::size_t i = 1; i < count; ++i) differ |= hashes[i] ^ hashes[0];
  const auto next_byte = [&](int after) {
    int byte = after;
    while (byte < 8 && ((differ >> (8 * byte)) & 0xFF) == 0) ++byte;
    return byte;
  };
  int byte = next_byte(0);
  if (byte == 8) return;  // all equal
  std::array<std::size_t, 256> counts{};
  for (std::size_t i = 0; i < count; ++i) ++counts[(hashes[i] >> (8 * byte)) & 0xFF];
  std::uint64_t* from = hashes;
  std::uint64_t* to = scratch;
  while (byte < 8) {
    const int next = next_byte(byte + 1);
    const int shift = 8 * byte;
    const int next_shift = 8 * (next & 7);  // unused after the last byte
    SizesToStarts(counts.data(), counts.size());
    std::array<std::size_t, 256> next_counts{};
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t value = from[i];
      to[counts[(value >> shift) & 0xFF]++] = value;
      ++next_counts[(value >> next_shift) & 0xFF];
    }
    counts = next_counts;
    std::swap(from, to);
    byte = next;
  }
  if (from != hashes) std::copy(from, from + count, hashes);
}

// One bit each: a table look-up costs less than a shift by a variable amount.
constexpr auto kFlags = [] {
  std::array<std::uint64_t, 64> flags{};
  for (unsigned i = 0; i < 64; ++i) flags[i] = std::uint64_t{1} << i;
  return flags;
}();

// The seed of this process's hashes, drawn once from a random source.
std::uint64_t DrawSeed() noexcept {
  try {
    std::random_device source;
    return (std::uint64_t{source()} << 32) ^ source();
  } catch (...) {
    // No random source: the clock is worth more than a constant.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
           list_internal::kHashMultiplier;
  }
}

}  // namespace

std::uint64_t list_internal::ProcessSeed() noexcept {
  static const std::uint64_t seed = DrawSeed();
  return seed;
}

IdSet::Builder::Builder(std::size_t expected_ids, std::uint64_t seed) noexcept
    : expected_ids_(std::max<std::size_t>(expected_ids, 1)) {
  set_.seed_ = seed;
  // No room yet: part 0 is full, so the first id makes room.
  parts_now_ = compiler::Opaque(std::size_t{1});
}

void IdSet::Builder::Allocate() {
  const std::size_t max_ids = expected_ids_;
  // About eight ids a bucket (counting every line as an id): a lookup reads one cache line of ids.
  // About 4,096 a part, which the caches hold while it is grouped.
  set_.bucket_bits_ = std::max(1, static_cast<int>(std::bit_width(max_ids / 8)));
  part_bits_ = std::min(kMaxPartBits, static_cast<int>(std::bit_width(max_ids >> 12)));
  static_assert(std::size_t{1} << kMaxPartBits == kMaxParts);
  const std::size_t part_count = std::size_t{1} << part_bits_;
  const std::size_t per_part = (max_ids + part_count - 1) >> part_bits_;
  const std::size_t region = per_part + per_part / 8 + 64;
  set_.capacity_ = region * part_count;
  set_.hashes_ = std::make_unique_for_overwrite<std::uint64_t[]>(set_.capacity_);
  set_.starts_ =
      std::make_unique_for_overwrite<std::uint32_t[]>((std::size_t{1} << set_.bucket_bits_) + 1);
  out_ = set_.hashes_.get();
  for (std::size_t p = 0; p < part_count; ++p) {
    begin_[p] = end_[p] = p * region;
    limit_[p] = begin_[p] + region;
  }
  // Not known to be a power of two: a shift by a variable amount costs more than the multiply.
  parts_now_ = compiler::Opaque(part_count);
}

std::size_t IdSet::Builder::MakeRoom(std::uint64_t hash) noexcept {
  if (out_of_memory_) {
    end_[0] = 0;
    return 0;
  }
  // Add throws nothing, which keeps the scan's loop lean: an allocation that fails is thrown by
  // Finish, and until then the ids go to one spare place.
  try {
    if (out_ == nullptr) {
      Allocate();
      return list_internal::BucketOfHash(hash, parts_now_);
    }
    if (!appending_) {
      StartAppending();
      if (end_[0] < limit_[0]) return 0;
    }
    DropAppendedRepeats();
    if (end_[0] > set_.capacity_ / 2) Grow();
  } catch (...) {
    out_of_memory_ = true;
    out_ = &spare_;
    parts_now_ = compiler::Opaque(std::size_t{1});
    end_[0] = 0;
    limit_[0] = 1;
  }
  return 0;
}

void IdSet::Builder::StartAppending() noexcept {
  std::size_t kept = 0;
  for (std::size_t p = 0; p < (std::size_t{1} << part_bits_); ++p) {
    std::memmove(out_ + kept, out_ + begin_[p], (end_[p] - begin_[p]) * sizeof(std::uint64_t));
    kept += end_[p] - begin_[p];
  }
  appending_ = true;
  parts_now_ = compiler::Opaque(std::size_t{1});
  begin_[0] = 0;
  end_[0] = kept;
  limit_[0] = set_.capacity_;
}

void IdSet::Builder::DropAppendedRepeats() noexcept {
  std::sort(out_, out_ + end_[0]);
  end_[0] = static_cast<std::size_t>(std::unique(out_, out_ + end_[0]) - out_);
}

void IdSet::Builder::Grow() {
  const std::size_t capacity = 2 * set_.capacity_;
  auto grown = std::make_unique_for_overwrite<std::uint64_t[]>(capacity);
  std::copy(out_, out_ + end_[0], grown.get());
  set_.hashes_ = std::move(grown);
  set_.capacity_ = capacity;
  out_ = set_.hashes_.get();
  limit_[0] = capacity;
}

IdSet IdSet::Builder::Finish(void* scratch, std::size_t scratch_bytes) && {
  if (out_of_memory_) throw std::bad_alloc();
  if (out_ == nullptr) return std::move(set_);  // no ids
  // Appended ids are grouped as one part, their repeats dropped first: a hostile list is no case
  // for speed.
  int group_part_bits = part_bits_;
  if (appending_) {
    group_part_bits = 0;
    DropAppendedRepeats();
  }
  std::size_t largest = 0;
  for (std::size_t p = 0; p < (std::size_t{1} << group_part_bits); ++p) {
    largest = std::max(largest, end_[p] - begin_[p]);
  }
  // Room for the largest part twice and a flag word for each bucket of a part.
  const std::size_t work_size =
      2 * largest + (std::size_t{1} << (set_.bucket_bits_ - group_part_bits));
  std::unique_ptr<std::uint64_t[]> work;
  auto* work_space = static_cast<std::uint64_t*>(scratch);
  if (scratch_bytes < work_size * sizeof(std::uint64_t)) {
    work = std::make_unique_for_overwrite<std::uint64_t[]>(work_size);
    work_space = work.get();
  }
  Group(group_part_bits, work_space, largest);
  work.reset();
  FitToSize();
  return std::move(set_);
}

void IdSet::Builder::FitToSize() {
  const std::size_t count = set_.count_;
  if (count == 0) {
    set_.hashes_.reset();
    set_.capacity_ = 0;
    return;
  }
  const int bits = std::max(1, static_cast<int>(std::bit_width(count / 8)));
  const bool room_fits = set_.capacity_ <= count + count / 4 + 1024;
  const bool buckets_fit = bits + 1 >= set_.bucket_bits_ && bits <= set_.bucket_bits_ + 1;
  if (room_fits && buckets_fit) return;
  // Every id to its bucket among the new ones, in one exact allocation; a bucket past
  // kLinearBucket sorted, as lookups expect.
  const std::size_t buckets = std::size_t{1} << bits;
  auto hashes = std::make_unique_for_overwrite<std::uint64_t[]>(count);
  auto starts = std::make_unique<std::uint32_t[]>(buckets + 1);
  const std::uint64_t* const from = set_.hashes_.get();
  for (std::size_t i = 0; i < count; ++i) ++starts[BucketOfHash(from[i], buckets)];
  SizesToStarts(starts.get(), buckets + 1);
  for (std::size_t i = 0; i < count; ++i)
    hashes[starts[BucketOfHash(from[i], buckets)]++] = from[i];
  for (std::size_t b = buckets; b > 0; --b) starts[b] = starts[b - 1];
  starts[0] = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    if (starts[b + 1] - starts[b] > kLinearBucket) {
      std::sort(hashes.get() + starts[b], hashes.get() + starts[b + 1]);
    }
  }
  set_.hashes_ = std::move(hashes);
  set_.starts_ = std::move(starts);
  set_.capacity_ = count;
  set_.bucket_bits_ = bits;
}

void IdSet::Builder::Group(int part_bits, std::uint64_t* work, std::size_t largest) {
  // Each part in turn is grouped by bucket into `local`, then copied to the front of the hashes in
  // one piece: no further than where the part lay.
  const std::size_t part_count = std::size_t{1} << part_bits;
  const int local_bits = set_.bucket_bits_ - part_bits;
  const std::size_t local_size = std::size_t{1} << local_bits;
  const std::size_t local_mask = local_size - 1;
  // Locals only in the passes: a store through a counter could otherwise alias the members.
  std::uint64_t* const ids_out = set_.hashes_.get();
  std::uint32_t* const starts = set_.starts_.get();
  const std::size_t buckets = compiler::Opaque(std::size_t{1} << set_.bucket_bits_);
  std::unique_ptr<std::uint64_t[]> sort_scratch;  // for a bucket past kLinearBucket
  std::size_t sort_scratch_size = 0;
  std::uint64_t* const local = work;
  std::uint64_t* const suspects = local + largest;
  std::uint64_t* const seen = suspects + largest;
  std::uint32_t kept = 0;
  for (std::size_t p = 0; p < part_count; ++p) {
    const std::uint64_t* const begin = ids_out + begin_[p];
    const std::uint64_t* const end = ids_out + end_[p];
    const auto size = static_cast<std::uint32_t>(end - begin);
    std::uint32_t* const counts = starts + (p << local_bits);
    std::fill(counts, counts + local_size, 0);
    for (const std::uint64_t* at = begin; at != end; ++at)
      ++counts[BucketOfHash(*at, buckets) & local_mask];
    SizesToStarts(counts, local_size);
    // Six more bits of the hash flag the ids each bucket has had: an id whose flag is already set
    // is a suspect, to be compared with the ids before it in its bucket. A repeat always is one.
    std::fill(seen, seen + local_size, 0);
    std::size_t suspect_count = 0;
    for (const std::uint64_t* at = begin; at != end; ++at) {
      const std::uint64_t hash = *at;
      const std::size_t bucket = BucketOfHash(hash, buckets) & local_mask;
      const std::uint64_t flag = kFlags[(hash >> 26) & 63];
      const std::uint64_t had = seen[bucket];
      seen[bucket] = had | flag;
      const std::uint32_t at_local = counts[bucket]++;
      local[at_local] = hash;
      suspects[suspect_count] = at_local;
      suspect_count += (had & flag) != 0;
    }
    // counts[b] is now where bucket b ends, which is where b + 1 starts.
    const auto bucket_begin = [&](std::size_t bucket) {
      return bucket == 0 ? 0 : counts[bucket - 1];
    };
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < suspect_count; ++i) {
      const std::uint64_t at_local = suspects[i];
      const std::uint64_t hash = local[at_local];
      const std::size_t bucket = BucketOfHash(hash, buckets) & local_mask;
      const std::uint64_t* const first = local + bucket_begin(bucket);
      if (local + counts[bucket] - first > static_cast<std::ptrdiff_t>(kLinearBucket)) continue;
      const std::uint64_t* const here = local + at_local;
      if (std::find(first, here, hash) != here) suspects[repeats++] = at_local;
    }
    // Buckets too full to compare each suspect with the ids before it: sorted, a repeat stands next
    // to its first.
    for (std::size_t bucket = 0; bucket < local_size; ++bucket) {
      const std::size_t first = bucket_begin(bucket);
      const std::size_t count = counts[bucket] - first;
      if (count <= kLinearBucket) [[likely]] {
        continue;
      }
      if (sort_scratch_size < count) {
        sort_scratch = std::make_unique_for_overwrite<std::uint64_t[]>(count);
        sort_scratch_size = count;
      }
      SortHashes(local + first, count, sort_scratch.get());
      for (std::size_t i = first + 1; i < first + count; ++i) {
        if (local[i] == local[i - 1]) suspects[repeats++] = i;
      }
    }
    const std::uint32_t base = kept;
    if (repeats == 0) [[likely]] {
      std::memcpy(ids_out + kept, local, std::size_t{size} * sizeof(std::uint64_t));
      kept += size;
      for (std::size_t b = local_size - 1; b > 0; --b) counts[b] = base + counts[b - 1];
      counts[0] = base;
    } else {
      std::sort(suspects, suspects + repeats);
      const std::uint64_t* repeat = suspects;
      for (std::uint32_t i = 0; i < size; ++i) {
        if (repeat != suspects + repeats && *repeat == i) {
          ++repeat;
          continue;
        }
        ids_out[kept++] = local[i];
      }
      std::fill(counts, counts + local_size, 0);
      for (std::uint32_t i = base; i < kept; ++i)
        ++counts[BucketOfHash(ids_out[i], buckets) & local_mask];
      SizesToStarts(counts, local_size, base);
    }
  }
  starts[std::size_t{1} << set_.bucket_bits_] = kept;
  set_.count_ = kept;
  if (kept == 0) {
    set_.starts_.reset();
    set_.bucket_bits_ = 0;
  }
}

IdSet::BucketSpan IdSet::BucketOf(std::uint64_t hash) const noexcept {
  const std::size_t bucket = BucketOfHash(hash, std::size_t{1} << bucket_bits_);
  return {hashes_.get() + starts_[bucket], hashes_.get() + starts_[bucket + 1]};
}

bool IdSet::Contains(std::uint64_t id) const noexcept {
  if (starts_ == nullptr) return false;
  const std::uint64_t hash = HashOf(id, seed_);
  const auto [begin, end] = BucketOf(hash);
  if (static_cast<std::size_t>(end - begin) <= kLinearBucket) [[likely]] {
    // The whole bucket, without stopping at a match: nothing branches on what it holds, so lookups
    // that do not depend on one another wait for memory together.
    std::uint64_t found = 0;
    for (const std::uint64_t* at = begin; at != end; ++at) found |= *at == hash;
    return found != 0;
  }
  return std::binary_search(begin, end, hash);
}

void IdSet::Prefetch(std::uint64_t id) const noexcept {
  if (starts_ == nullptr) return;
  const auto [begin, end] = BucketOf(HashOf(id, seed_));
  // A bucket of about eight usually spans two cache lines.
  compiler::Prefetch(begin);
  compiler::Prefetch(end > begin ? end - 1 : begin);
}

std::size_t IdSet::HeapBytes() const noexcept {
  std::size_t bytes = capacity_ * sizeof(std::uint64_t);
  if (starts_ != nullptr) bytes += ((std::size_t{1} << bucket_bits_) + 1) * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace wardlane
