#include "admission/allow_list_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wardlane {
namespace {

constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;

// The bucket of an id among 2^(64 - shift): the top bits of a multiplicative hash.
[[gnu::always_inline]] inline std::size_t Bucket(std::uint64_t id, int shift) noexcept {
  return static_cast<std::size_t>((id * kHashMultiplier) >> shift);
}
constexpr std::string_view kLargestId = "18446744073709551615";
constexpr std::size_t kMaxIdDigits = kLargestId.size();

std::uint64_t Load8(const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;  // first byte in the low bits
}

// High bit set in each byte of `word` that is not an ASCII digit. A byte's carry can only disturb
// the bytes after it, so the lowest flagged byte is always exact.
std::uint64_t NonDigits(std::uint64_t word) noexcept {
  const std::uint64_t t = word ^ 0x3030303030303030ULL;  // digits become 0..9
  return ((t + 0x7676767676767676ULL) | t) & 0x8080808080808080ULL;
}

// The value of eight ASCII digits, first digit in the low byte.
std::uint64_t EightDigits(std::uint64_t word) noexcept {
  word = ((word & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
  word = ((word & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  return ((word & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

// Value of a run of 1..20 digits known to be canonical and in range.
[[gnu::always_inline]] inline std::uint64_t DigitsValue(const char* at,
                                                        std::size_t count) noexcept {
  std::uint64_t value = 0;
  for (; count >= 8; count -= 8, at += 8) value = value * 100000000 + EightDigits(Load8(at));
  for (; count > 0; --count, ++at) value = value * 10 + static_cast<unsigned char>(*at - '0');
  return value;
}

#if defined(__SSE2__)
// Bit i set where block[i] is a line feed.
std::uint64_t LineFeeds64(const char* block) noexcept {
  const __m128i feed = _mm_set1_epi8('\n');
  std::uint64_t mask = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
    mask |= std::uint64_t{bits} << (16 * part);
  }
  return mask;
}
#endif

// Calls on_line(begin, end, ended_by_line_feed) for each line, the line feed not included. Line
// ends are found 64 bytes at a time, so that lines are handled independently of one another.
template <typename OnLine>
[[gnu::always_inline]] inline void ForEachLine(std::string_view text, OnLine&& on_line) {
  const char* const base = text.data();
  std::size_t start = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  for (; at + 64 <= text.size(); at += 64) {
    for (std::uint64_t feeds = LineFeeds64(base + at); feeds != 0; feeds &= feeds - 1) {
      const std::size_t feed = at + static_cast<std::size_t>(std::countr_zero(feeds));
      on_line(base + start, base + feed, true);
      start = feed + 1;
    }
  }
#endif
  for (; at < text.size(); ++at) {
    if (base[at] != '\n') continue;
    on_line(base + start, base + at, true);
    start = at + 1;
  }
  if (start < text.size()) on_line(base + start, base + text.size(), false);
}

// An upper bound for the number of lines.
std::size_t CountLines(std::string_view text) noexcept {
  std::size_t feeds = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each byte lane counts its line feeds (a match is -1) for up to 255 blocks, then the lanes are
  // summed.
  const __m128i feed = _mm_set1_epi8('\n');
  while (i + 16 <= text.size()) {
    __m128i lanes = _mm_setzero_si128();
    for (int block = 0; block < 255 && i + 16 <= text.size(); ++block, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    feeds += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < text.size(); ++i) feeds += text[i] == '\n';
  return feeds + 1;
}

// The first eight bytes, zero-padded, as a number that orders like the bytes do.
std::uint64_t Prefix(const char* at, std::size_t length) noexcept {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, at, std::min<std::size_t>(length, 8));
  std::uint64_t prefix = 0;
  for (const unsigned char byte : bytes) prefix = prefix << 8 | byte;
  return prefix;
}

}  // namespace

bool ParseCanonicalId(std::string_view text, std::uint64_t& value) noexcept {
  if (text.empty() || text.size() > kMaxIdDigits) return false;
  if (text[0] == '0') {
    value = 0;
    return text.size() == 1;
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c - '0') > 9) return false;
  }
  if (text.size() == kMaxIdDigits && text > kLargestId) return false;
  value = DigitsValue(text.data(), text.size());
  return true;
}

// The usual line, 1 to 19 digits without a leading zero, checked a word at a time; needs 24
// readable bytes from `at`. False means "not decided here": the full parse then decides.
[[gnu::always_inline]] inline bool QuickId(const char* at, std::size_t length, std::uint64_t& id) {
  if (length == 0 || length >= kMaxIdDigits || at[0] == '0') return false;
  std::uint64_t non_digits = 0;
  for (std::size_t offset = 0; offset < length; offset += 8) {
    std::uint64_t flags = NonDigits(Load8(at + offset));
    const std::size_t left = length - offset;
    if (left < 8) flags &= (std::uint64_t{1} << (8 * left)) - 1;  // bytes of this line only
    non_digits |= flags;
  }
  if (non_digits != 0) return false;
  id = DigitsValue(at, length);
  return true;
}

// Reads every line of `text`: ids into `ids` (one slot a line is enough), each counted in
// `bucket_sizes` by its bucket; any other line goes to `other(begin, length)`. Returns the number
// of ids. Everything the loop updates is a local, so that the compiler keeps it in registers across
// the stores.
template <typename Other>
std::size_t ParseLines(std::string_view text, std::uint64_t* ids, std::uint32_t* bucket_sizes,
                       int bucket_bits, Other&& other) {
  const int shift = 64 - bucket_bits;
  const char* const text_end = text.data() + text.size();
  std::uint64_t* out = ids;
  const auto on_line = [&](const char* begin, const char* end, bool ended_by_line_feed)
      __attribute__((always_inline)) {
    // A carriage return belongs to the line end only directly before a line feed.
    if (ended_by_line_feed && end > begin && end[-1] == '\r') --end;
    const auto length = static_cast<std::size_t>(end - begin);
    std::uint64_t id = 0;
    if ((text_end - begin >= 24 && QuickId(begin, length, id)) ||
        ParseCanonicalId(std::string_view(begin, length), id)) {
      *out++ = id;
      ++bucket_sizes[Bucket(id, shift)];
    } else {
      other(begin, length);
    }
  };
  ForEachLine(text, on_line);
  return static_cast<std::size_t>(out - ids);
}

AllowListStore AllowListStore::FromFile(host::FileBytes file) {
  const std::string_view text = host::UpToEndOfText(file.view());
  return Build(text, &file);
}

AllowListStore AllowListStore::FromText(std::string_view text) { return Build(text, nullptr); }

AllowListStore AllowListStore::Build(std::string_view text, host::FileBytes* release) {
  AllowListStore store;
  const std::size_t lines = CountLines(text);
  if (lines >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("the list has too many lines");
  }
  // About eight ids a bucket (counting every line as an id): a lookup reads one cache line of ids,
  // and the radix passes write to few enough places at once to stay in the first-level cache.
  store.bucket_bits_ = std::max(1, static_cast<int>(std::bit_width(lines / 8)));
  auto ids = std::make_unique_for_overwrite<std::uint64_t[]>(lines);
  store.id_capacity_ = lines;

  // Allocated now, being part of the store: it holds the bucket sizes until the ids are sorted.
  store.starts_ = std::make_unique<std::uint32_t[]>((std::size_t{1} << store.bucket_bits_) + 1);
  // Every line takes one slot of `ids`: an id from the front, or the offset of any other line from
  // the back. The other lines are then copied out in one exact allocation each, so that the file
  // and a growing copy of its odd lines are never held at once.
  std::uint64_t* other_offsets = ids.get() + lines;
  const std::size_t count = ParseLines(text, ids.get(), store.starts_.get(), store.bucket_bits_,
                                       [&](const char* begin, std::size_t) {
                                         *--other_offsets =
                                             static_cast<std::uint64_t>(begin - text.data());
                                       });
  store.KeepOtherLines(text, other_offsets, ids.get() + lines);

  // The file's bytes are read through; they serve as the sort's scratch space when they are ours
  // and large enough, which saves touching as much fresh memory again.
  std::unique_ptr<std::uint64_t[]> scratch;
  std::uint64_t* scratch_space = nullptr;
  if (release != nullptr && release->size >= count * sizeof(std::uint64_t)) {
    scratch_space = reinterpret_cast<std::uint64_t*>(release->data.get());
  } else {
    scratch = std::make_unique_for_overwrite<std::uint64_t[]>(count);
    scratch_space = scratch.get();
  }
  store.GroupIds(std::move(ids), count, scratch_space);
  if (release != nullptr) *release = host::FileBytes{};

  auto& others = store.others_;
  std::sort(others.begin(), others.end(), [&store](const Span& a, const Span& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return store.Other(a) < store.Other(b);
  });
  others.erase(std::unique(others.begin(), others.end(),
                           [&store](const Span& a, const Span& b) {
                             return store.Other(a) == store.Other(b);
                           }),
               others.end());
  return store;
}

void AllowListStore::KeepOtherLines(std::string_view text, const std::uint64_t* begin,
                                    const std::uint64_t* end) {
  const auto line_at = [text](std::uint64_t offset) {
    const std::string_view rest = text.substr(offset);
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::size_t bytes = 0;
  for (const std::uint64_t* at = begin; at != end; ++at) bytes += line_at(*at).size();
  other_bytes_.reserve(bytes);
  others_.reserve(static_cast<std::size_t>(end - begin));
  // Last slot first: the lines in file order.
  for (const std::uint64_t* at = end; at != begin;) {
    const std::string_view line = line_at(*--at);
    others_.push_back(Span{other_bytes_.size(), line.size(), Prefix(line.data(), line.size())});
    other_bytes_.append(line);
  }
}

void AllowListStore::GroupIds(std::unique_ptr<std::uint64_t[]> ids, std::size_t count,
                              std::uint64_t* scratch) {
  ids_ = std::move(ids);
  if (count == 0) {
    starts_.reset();
    bucket_bits_ = 0;
    return;
  }
  // starts_ holds each bucket's size; the two radix passes sort by the low, then the high half of
  // the bucket number.
  const std::size_t buckets = std::size_t{1} << bucket_bits_;
  const int low_bits = (bucket_bits_ + 1) / 2;
  const std::size_t low_mask = (std::size_t{1} << low_bits) - 1;
  // The digit counts live on the stack for any list of up to 2^27 lines, so that the sort holds
  // nothing beyond the stores and the file.
  constexpr std::size_t kOnStack = 4096;
  const std::size_t high_size = (buckets >> low_bits) + 1;
  std::array<std::uint32_t, kOnStack> low_stack{};
  std::array<std::uint32_t, kOnStack> high_stack{};
  std::vector<std::uint32_t> low_heap;
  std::vector<std::uint32_t> high_heap;
  if (low_mask + 1 > kOnStack || high_size > kOnStack) {
    low_heap.resize(low_mask + 1);
    high_heap.resize(high_size);
  }
  std::uint32_t* const low = low_heap.empty() ? low_stack.data() : low_heap.data();
  std::uint32_t* const high = high_heap.empty() ? high_stack.data() : high_heap.data();
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    low[bucket & low_mask] += starts_[bucket];
    high[bucket >> low_bits] += starts_[bucket];
  }
  const auto to_offsets = [](std::uint32_t* counts, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += std::exchange(counts[i], sum);
  };
  to_offsets(low, low_mask + 1);
  to_offsets(high, high_size);
  to_offsets(starts_.get(), buckets + 1);
  // Locals only in the passes: a store through a counter could otherwise alias the members.
  std::uint64_t* const ids_out = ids_.get();
  const int shift = 64 - bucket_bits_;
  const auto bucket_of = [shift](std::uint64_t id) { return Bucket(id, shift); };
  for (std::size_t i = 0; i < count; ++i) {
    scratch[low[bucket_of(ids_out[i]) & low_mask]++] = ids_out[i];
  }
  for (std::size_t i = 0; i < count; ++i) {
    ids_out[high[bucket_of(scratch[i]) >> low_bits]++] = scratch[i];
  }

  // The same id on several lines is one entry: keep the first of each bucket's repeats, bucket by
  // bucket, moving the starts down with them.
  std::uint32_t kept = 0;
  std::uint32_t begin = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    const std::uint32_t end = starts_[bucket + 1];
    const std::uint32_t first = kept;
    starts_[bucket] = first;
    for (std::uint32_t i = begin; i < end; ++i) {
      const std::uint64_t id = ids_[i];
      if (std::find(ids_.get() + first, ids_.get() + kept, id) == ids_.get() + kept) {
        ids_[kept++] = id;
      }
    }
    begin = end;
  }
  starts_[buckets] = kept;
  id_count_ = kept;
}

std::size_t AllowListStore::BucketOf(std::uint64_t id) const noexcept {
  return Bucket(id, 64 - bucket_bits_);
}

bool AllowListStore::ContainsId(std::uint64_t id) const noexcept {
  if (starts_ == nullptr) return false;
  const std::size_t bucket = BucketOf(id);
  const std::uint64_t* const begin = ids_.get() + starts_[bucket];
  const std::uint64_t* const end = ids_.get() + starts_[bucket + 1];
  return std::find(begin, end, id) != end;
}

bool AllowListStore::Contains(std::string_view entry) const noexcept {
  std::uint64_t id = 0;
  if (ParseCanonicalId(entry, id)) return ContainsId(id);
  const std::uint64_t prefix = Prefix(entry.data(), entry.size());
  const auto found =
      std::lower_bound(others_.begin(), others_.end(), entry,
                       [this, prefix](const Span& span, std::string_view text) {
                         return span.prefix != prefix ? span.prefix < prefix : Other(span) < text;
                       });
  return found != others_.end() && Other(*found) == entry;
}

std::size_t AllowListStore::HeapBytes() const noexcept {
  std::size_t bytes = id_capacity_ * sizeof(std::uint64_t) + others_.capacity() * sizeof(Span);
  if (starts_ != nullptr) bytes += ((std::size_t{1} << bucket_bits_) + 1) * sizeof(std::uint32_t);
  if (other_bytes_.capacity() > std::string().capacity()) bytes += other_bytes_.capacity() + 1;
  return bytes;
}

}  // namespace wardlane
