/*
 * Collects the distinct non-id lines while a scan runs, then freezes them into a bucketed lookup.
 * The Builder copies each new text to the gather area and drops repeats through an open-addressed
 * table of tagged indices, which Grow doubles before it passes half full. Finish frees that table
 * and copies the bytes out exactly. It then counts entries per hash bucket, turns the counts into
 * starts and permutes the spans in place into bucket order. Contains then compares a text only
 * against its own bucket.
 */
#include "admission/list/verbatim_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "admission/list/internal/digits.h"
#include "admission/list/internal/hashing.h"

namespace wardlane {
namespace {

using list_internal::HashOf;
using list_internal::kHashMultiplier;

// A hash of a line's bytes: eight bytes a step.
WARDLANE_FORCE_INLINE std::uint64_t TextHash(std::string_view text, std::uint64_t seed) noexcept {
  // The length goes into the starting value because the zero-padded last word alone cannot tell
  // "a" from "a\0".
  std::uint64_t hash = HashOf(text.size(), seed);
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    hash = std::rotl((hash ^ list_internal::Load8(text.data() + at)) * kHashMultiplier, 29);
  }
  if (at < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at);
    hash = std::rotl((hash ^ word) * kHashMultiplier, 29);
  }
  return hash;
}

}  // namespace

void VerbatimLines::Builder::Add(const char* text, std::size_t length, std::uint32_t line) {
  const std::string_view line_text(text, length);
  // The first text needs no table; table_ stays null until a second distinct text arrives.
  if (entries_.empty()) {
    Append(text, length, line);
    return;
  }
  // One text needs no table: a list of one text repeated never makes one.
  if (table_ == nullptr && Text(entries_.front()) == line_text) return;
  // The table stays at most half full after this insert: with 3 entries and 8 slots, a fourth
  // gives 8, not above 8, so there is no growth; a fifth gives 10 and doubles the table to 16.
  if (2 * (entries_.size() + 1) > table_size_) Grow();
  const std::size_t mask = table_size_ - 1;
  const std::uint64_t hash = TextHash(line_text, seed_);
  // The tag keeps the hash's upper bits above the index bits; index + 1 is at most half the table
  // size, so it always fits below the mask.
  const auto tag = static_cast<std::uint32_t>((hash >> 32) & ~std::uint64_t{mask});
  std::size_t slot = hash & mask;
  for (; table_[slot] != 0; slot = (slot + 1) & mask) {
    const std::uint32_t held = table_[slot];
    if ((held & ~mask) == tag && Text(entries_[(held & mask) - 1]) == line_text)
      return;  // a repeat
  }
  Append(text, length, line);
  // After Append, entries_.size() is the new entry's index + 1 and never 0, so a used slot never
  // reads as free.
  table_[slot] = tag | static_cast<std::uint32_t>(entries_.size());
}

void VerbatimLines::Builder::Append(const char* text, std::size_t length, std::uint32_t line) {
  // Subtracting rather than adding avoids wraparound. The limit keeps every offset and length
  // within the 32-bit Span fields.
  if (length > std::numeric_limits<std::uint32_t>::max() - gathered_bytes_) {
    throw std::length_error("the list's lines that are no id are too long");
  }
  // The line lies at or past the end of what is gathered: every line before it is at most as long
  // as what it added.
  std::memmove(gather_ + gathered_bytes_, text, length);
  entries_.push_back(
      Span{static_cast<std::uint32_t>(gathered_bytes_), static_cast<std::uint32_t>(length), line});
  gathered_bytes_ += length;
}

void VerbatimLines::Builder::Grow() {
  // The table starts at 4 slots and doubles, so its size stays a power of two and size - 1 works
  // as the mask.
  const std::size_t size = std::max<std::size_t>(4, 2 * table_size_);
  table_.reset();
  table_ = std::make_unique<std::uint32_t[]>(size);
  table_size_ = size;
  const std::size_t mask = size - 1;
  // Entries are already distinct, so each is placed by its recomputed hash with no text
  // comparison; its tag is recut to the new mask.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::uint64_t hash = TextHash(Text(entries_[i]), seed_);
    std::size_t slot = hash & mask;
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = static_cast<std::uint32_t>(((hash >> 32) & ~std::uint64_t{mask}) | (i + 1));
  }
}

VerbatimLines VerbatimLines::Builder::Finish(void* scratch, std::size_t scratch_bytes) && {
  VerbatimLines lines;
  lines.seed_ = seed_;
  const std::size_t count = entries_.size();
  // With no entries, starts_ stays null, which Contains reads as an empty set.
  if (count == 0) return lines;
  table_.reset();
  entries_.shrink_to_fit();
  lines.bytes_ = std::make_unique_for_overwrite<char[]>(gathered_bytes_);
  std::memcpy(lines.bytes_.get(), gather_, gathered_bytes_);
  lines.byte_count_ = gathered_bytes_;
  // About four entries a bucket.
  lines.bucket_bits_ = static_cast<int>(std::bit_width(count / 4));
  const std::size_t buckets = std::size_t{1} << lines.bucket_bits_;
  const auto bucket_of = [&](const Span& entry) {
    return list_internal::BucketOfHash(TextHash(lines.Text(entry), seed_), buckets);
  };
  // The array is zeroed and one slot longer than the bucket count, so counts accumulate in place
  // and the last start marks the end.
  lines.starts_ = std::make_unique<std::uint32_t[]>(buckets + 1);
  std::uint32_t* const starts = lines.starts_.get();
  for (const Span& entry : entries_) ++starts[bucket_of(entry)];
  list_internal::SizesToStarts(starts, buckets + 1);
  // Grouped by bucket where they lie, each moved straight to its bucket's next place: no copy of
  // the entries is made. One bucket is grouped already.
  if (buckets > 1) {
    std::unique_ptr<std::uint32_t[]> own_next;
    auto* next = static_cast<std::uint32_t*>(scratch);  // the texts are copied out of it
    if (scratch_bytes < buckets * sizeof(std::uint32_t)) {
      own_next = std::make_unique_for_overwrite<std::uint32_t[]>(buckets);
      next = own_next.get();
    }
    std::copy(starts, starts + buckets, next);
    for (std::size_t b = 0; b < buckets; ++b) {
      // Each displaced entry is swapped into the next free place of its own bucket until one
      // belonging to b comes up, which fills b's place. Every swap settles one entry for good, so
      // the pass is linear in the entries.
      while (next[b] < starts[b + 1]) {
        Span entry = entries_[next[b]];
        for (std::size_t c = bucket_of(entry); c != b; c = bucket_of(entry)) {
          std::swap(entry, entries_[next[c]++]);
        }
        entries_[next[b]++] = entry;
      }
    }
  }
  lines.spans_ = std::move(entries_);
  return lines;
}

bool VerbatimLines::Contains(std::string_view text) const noexcept {
  if (starts_ == nullptr) return false;
  const std::uint64_t hash = TextHash(text, seed_);
  // This uses the same hash and bucket count as Finish, so a stored text always lies in this
  // range.
  const std::size_t bucket = list_internal::BucketOfHash(hash, std::size_t{1} << bucket_bits_);
  const auto begin = spans_.begin() + starts_[bucket];
  const auto end = spans_.begin() + starts_[bucket + 1];
  return std::any_of(begin, end, [&](const Span& span) { return Text(span) == text; });
}

std::size_t VerbatimLines::HeapBytes() const noexcept {
  // Capacity rather than size is counted, since capacity is what the vector holds; Finish shrank
  // it to fit.
  std::size_t bytes = spans_.capacity() * sizeof(Span) + byte_count_;
  if (starts_ != nullptr) bytes += ((std::size_t{1} << bucket_bits_) + 1) * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace wardlane
