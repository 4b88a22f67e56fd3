#pragma once
// The entries of the list file, held for fast exact-match lookup. Only membership is observable: an
// entry matches a text when the two are the same bytes.
//
// Nearly every entry is a player id written in canonical decimal (no sign, no leading zero, at most
// 20 digits, within 64 bits). Those are kept as their 64-bit hashes (a bijection: equal hashes mean
// equal ids), grouped by the hash's top bits into buckets of about eight, with an index of where
// each bucket starts: a lookup reads one index pair and one short run of hashes. About 11 bytes an
// entry. The parse writes each hash into the region of its part (the top bits of its bucket), and
// each part, small enough for the caches, is then grouped by bucket; inserting a million ids one by
// one into a table far larger than the caches would wait on memory for each.
//
// Any other line is kept verbatim in a side table grouped by a hash of its bytes. A text is
// canonical or not, so it is looked up in exactly one of the two.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace wardlane {

// The value of `text` if it is the canonical decimal form of a 64-bit unsigned number.
bool ParseCanonicalId(std::string_view text, std::uint64_t& value) noexcept;

class AllowListStore {
 public:
  AllowListStore() noexcept = default;

  // Entries of a list file's bytes, read by the text-mode rules: 0x1A ends the text, lines end at a
  // line feed, a carriage return directly before it belongs to the line end, a last line without a
  // line end counts, a line end at the very end adds no entry, and the same text on several lines
  // is one entry. The file's bytes serve as scratch space once they have been read, so that a
  // reload holds little beyond the file and the store.
  static AllowListStore FromFile(host::FileBytes file);
  static AllowListStore FromText(std::string_view text);

  bool Contains(std::string_view entry) const noexcept;
  // Starts fetching what Contains reads for the key text of `id`, without waiting for it: asked
  // ahead of the lookup, the memory is on its way while other work runs.
  void Prefetch(std::uint64_t id) const noexcept;
  std::size_t size() const noexcept { return id_count_ + others_.size(); }

  // The entries that are no id in canonical decimal (the empty entry among them): no player's key
  // text can match them. Each with the number of the first line it stands on, counted from 1.
  std::size_t OtherCount() const noexcept { return others_.size(); }
  std::uint32_t FirstOtherLine() const noexcept;  // 0 when there are none
  template <typename Visit>
  void ForEachOther(Visit&& visit) const {
    for (const Span& span : others_) visit(Other(span), other_lines_[span.index]);
  }

  // What the file's bytes say about entries that match nobody.
  enum class Hint {
    kNone,
    kUtf16,            // a UTF-16 byte-order mark, or NUL bytes in the first line
    kCarriageReturns,  // carriage returns and no line feed: the whole file is one line
    kByteOrderMark,    // a UTF-8 byte-order mark, which is part of line 1
  };
  Hint hint() const noexcept { return hint_; }
  // Heap bytes held, for memory figures.
  std::size_t HeapBytes() const noexcept;

  // The seed of the bucket hashes of the stores this process builds, drawn from a random source at
  // the first build. For tests and benchmarks that need to know where ids fall.
  static std::uint64_t ProcessSeed() noexcept;
  // The bucket among 2^bits that `id` falls into under `seed`, and the id whose hash under `seed`
  // is `hash` (ids whose hashes share their top bits share a bucket).
  static std::size_t BucketOfId(std::uint64_t id, std::uint64_t seed, int bits) noexcept;
  static std::uint64_t IdOfHash(std::uint64_t hash, std::uint64_t seed) noexcept;

 private:
  struct Span {
    std::size_t offset;
    std::size_t length;
    std::uint64_t hash;   // of the bytes
    std::uint32_t index;  // among the other lines in the order of the file
  };
  static constexpr std::size_t kMaxParts = 256;
  // Where the ids of each part lie before they are grouped: part p in [begin[p], end[p]).
  struct PartRanges {
    std::array<std::size_t, kMaxParts> begin;
    std::array<std::size_t, kMaxParts> end;
  };

  static Hint HintOf(std::string_view text, std::size_t line_feeds) noexcept;
  // The entries of file.text, which must be known; overwrites the file's bytes.
  static AllowListStore Build(host::FileBytes& file);
  // Keeps the `count` other lines, whose bytes are joined by line feeds.
  void KeepOtherLines(std::string_view bytes, std::size_t count);
  // Groups the ids' hashes by bucket, given where those of each part of 2^part_bits lie in
  // `hashes` (in part order), and `work` with room for 2 * (the largest part) + (the buckets of a
  // part) values. The grouped hashes go to the front of `hashes`. Drops repeats and fills starts_.
  void GroupIds(std::unique_ptr<std::uint64_t[]> hashes, const PartRanges& ranges, int part_bits,
                std::uint64_t* work, std::size_t largest);
  // The hashes of the bucket that `hash` falls into; the store must hold ids.
  struct BucketSpan {
    const std::uint64_t* begin;
    const std::uint64_t* end;
  };
  BucketSpan BucketOf(std::uint64_t hash) const noexcept;
  bool ContainsId(std::uint64_t id) const noexcept;
  std::string_view Other(const Span& span) const noexcept {
    return std::string_view(other_bytes_.get() + span.offset, span.length);
  }

  std::unique_ptr<std::uint64_t[]> hashes_;  // of the ids, grouped by bucket
  std::unique_ptr<std::uint32_t[]> starts_;  // bucket b: hashes_[starts_[b] .. starts_[b + 1])
  std::size_t id_capacity_ = 0;
  std::size_t id_count_ = 0;
  int bucket_bits_ = 0;     // 2^bucket_bits_ buckets; none when the store is empty
  std::uint64_t seed_ = 0;  // of every hash of this store
  // Every other line's bytes, joined by line feeds. Not a std::string: the store is constant-
  // initialised, and not every standard library's string can be.
  std::unique_ptr<char[]> other_bytes_;
  std::size_t other_size_ = 0;
  std::vector<Span> others_;  // into other_bytes_, distinct, grouped by bucket of their hash
  std::unique_ptr<std::uint32_t[]> other_starts_;  // as starts_, for others_
  std::vector<std::uint32_t> other_lines_;  // line number of each other line, in the file's order
  Hint hint_ = Hint::kNone;
  int other_bits_ = 0;
};

}  // namespace wardlane
