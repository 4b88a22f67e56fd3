#include "admission/allow_list_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>

#include "host/compiler.h"

#if WARDLANE_HAS_SSE2
#include <emmintrin.h>
#endif

namespace wardlane {
namespace {

constexpr std::size_t kMaxLines = std::size_t{1} << 31;
constexpr int kMaxPartBits = 8;
constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;

// The bucket among `buckets` of a value whose multiplicative hash is `hash`: the hash's top half,
// scaled. It shifts by constants only; a shift by a variable amount costs three steps on common
// processors.
WARDLANE_FORCE_INLINE std::size_t BucketOfHash(std::uint64_t hash, std::size_t buckets) noexcept {
  return static_cast<std::size_t>((hash >> 32) * buckets >> 32);
}
// A value's hash under the store's seed: a bijection, so equal hashes mean equal values.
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

// The seed of this process's hashes, drawn once from a random source: the buckets that a list's
// ids fall into cannot be known in advance.
std::uint64_t DrawSeed() noexcept {
  try {
    std::random_device source;
    return (std::uint64_t{source()} << 32) ^ source();
  } catch (...) {
    // No random source: the clock is worth more than a constant.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
           kHashMultiplier;
  }
}

// Turns the sizes in counts[0 .. n) into where each group starts, the first at `base`; returns
// where the last ends.
template <typename Count>
Count SizesToStarts(Count* counts, std::size_t n, Count base = 0) noexcept {
  for (std::size_t i = 0; i < n; ++i) base += std::exchange(counts[i], base);
  return base;
}

// A bucket of more ids than this is kept sorted by hash: its repeats are found, and its ids looked
// up, in logarithmic time whatever it holds. Random ids never fill one that far (about eight a
// bucket); a hostile list built for one seed meets another.
constexpr std::size_t kLinearBucket = 48;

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
constexpr std::string_view kLargestId = "18446744073709551615";
constexpr std::size_t kMaxIdDigits = kLargestId.size();

std::uint64_t Load8(const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = compiler::ByteSwap64(word);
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
WARDLANE_FORCE_INLINE std::uint64_t DigitsValue(const char* at, std::size_t count) noexcept {
  std::uint64_t value = 0;
  for (; count >= 8; count -= 8, at += 8) value = value * 100000000 + EightDigits(Load8(at));
  for (; count > 0; --count, ++at) value = value * 10 + static_cast<unsigned char>(*at - '0');
  return value;
}

#if WARDLANE_HAS_SSE2
// Bit i set where byte i of `digits`, less '0', is a digit.
WARDLANE_FORCE_INLINE std::uint32_t DigitBits(__m128i digits) noexcept {
  const __m128i nine = _mm_set1_epi8(9);
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(digits, nine), nine)));
}

// The value of sixteen digits, less '0' in `digits`: side by side, combined into pairs, fours and
// eights, a few vector steps in place of two dozen scalar ones.
WARDLANE_FORCE_INLINE std::uint64_t SixteenDigits(__m128i digits) noexcept {
  const __m128i pairs = _mm_add_epi16(
      _mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
      _mm_srli_epi16(digits, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100, 1
  const __m128i eights =
      _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10000, 1
  std::uint64_t both;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&both), eights);
  return (both & 0xFFFFFFFF) * 100000000 + (both >> 32);
}

// Reads lines from `at` for as long as each is an id of kLength digits, while 32 bytes of text
// are left, giving each to `id(value)`; returns where the first other line begins.
template <std::size_t kLength, typename Id>
WARDLANE_FORCE_INLINE const char* IdsOfLength(const char* at, const char* text_end,
                                              std::uint32_t& line, Id&& id) {
  constexpr std::uint32_t kIdBits = (std::uint32_t{1} << kLength) - 1;
  const __m128i zero = _mm_set1_epi8('0');
  while (text_end - at >= 32) {
    const __m128i low = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), zero);
    const __m128i high =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), zero);
    const std::size_t feed = kLength + (at[kLength] == '\r');
    const std::uint32_t digit_bits = DigitBits(low) | DigitBits(high) << 16;
    if (at[feed] != '\n' || (digit_bits & kIdBits) != kIdBits || at[0] == '0') break;
    ++line;
    std::uint64_t rest;  // the digits after the sixteenth, first in the low byte
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&rest), high);
    std::uint64_t value = SixteenDigits(low);
    for (std::size_t i = 16; i < kLength; ++i)
      value = value * 10 + ((rest >> (8 * (i - 16))) & 0xFF);
    id(value);
    at += feed + 1;
  }
  return at;
}
#endif

// Calls on_line(begin, end, ended_by_line_feed) for each line, the line feed not included.
template <typename OnLine>
WARDLANE_FORCE_INLINE void ForEachLine(std::string_view text, OnLine&& on_line) {
  const char* const base = text.data();
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (base[at] != '\n') continue;
    on_line(base + start, base + at, true);
    start = at + 1;
  }
  if (start < text.size()) on_line(base + start, base + text.size(), false);
}

// A hash of a line's bytes for the side table: eight bytes a step.
std::uint64_t TextHash(std::string_view text, std::uint64_t seed) noexcept {
  std::uint64_t hash = HashOf(text.size(), seed);
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    hash = std::rotl((hash ^ Load8(text.data() + at)) * kHashMultiplier, 29);
  }
  if (at < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at);
    hash = std::rotl((hash ^ word) * kHashMultiplier, 29);
  }
  return hash;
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

// The usual line, 1 to 20 digits without a leading zero, checked a word at a time; needs 24
// readable bytes from `at`. False means "not decided here": the full parse then decides.
WARDLANE_FORCE_INLINE bool QuickId(const char* at, std::size_t length, std::uint64_t& id) {
  if (length - 16 <= 4) {
    const std::size_t tail = length - 16;
    const std::uint64_t tail_mask = (std::uint64_t{1} << (8 * tail)) - 1;
    const std::uint64_t w2 = Load8(at + 16);
    std::uint64_t sixteen = 0;  // the value of the first sixteen digits
#if WARDLANE_HAS_SSE2
    const __m128i digits =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8('0'));
    if (DigitBits(digits) != 0xFFFF || (NonDigits(w2) & tail_mask) != 0 || at[0] == '0')
      return false;
    sixteen = SixteenDigits(digits);
#else
    const std::uint64_t w0 = Load8(at);
    const std::uint64_t w1 = Load8(at + 8);
    if ((NonDigits(w0) | NonDigits(w1) | (NonDigits(w2) & tail_mask)) != 0 || (w0 & 0xFF) == '0') {
      return false;
    }
    sixteen = EightDigits(w0) * 100000000 + EightDigits(w1);
#endif
    const std::uint64_t rest = w2 - 0x3030303030303030ULL;  // digit values, first in the low byte
    std::uint64_t scale = 1;
    std::uint64_t tail_value = 0;
    for (std::size_t i = 0; i < tail; ++i) {
      tail_value = tail_value * 10 + ((rest >> (8 * i)) & 0xFF);
      scale *= 10;
    }
    // Twenty digits are within 64 bits up to 18446744073709551615 only.
    constexpr std::uint64_t kLargestSixteen = 1844674407370955;
    if (tail == 4 &&
        (sixteen > kLargestSixteen || (sixteen == kLargestSixteen && tail_value > 1615))) {
      return false;
    }
    id = sixteen * scale + tail_value;
    return true;
  }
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

// Reads every line of `text`, giving each id to `id(value)` and any other line to
// `other(begin, length, line number from 1)`.
template <typename Id, typename Other>
WARDLANE_FORCE_INLINE void ParseLines(std::string_view text, Id&& id, Other&& other) {
  const char* const text_end = text.data() + text.size();
  std::uint32_t line = 0;  // the list has at most kMaxLines lines
  // Returns the line's length without its line end.
  const auto on_line = [&](const char* begin, const char* end, bool ended_by_line_feed)
                           WARDLANE_LAMBDA_FORCE_INLINE {
                             ++line;
                             // A carriage return belongs to the line end only directly before a
                             // line feed.
                             if (ended_by_line_feed && end > begin) end -= end[-1] == '\r';
                             const auto length = static_cast<std::size_t>(end - begin);
                             std::uint64_t value = 0;
                             if ((text_end - begin >= 24 && QuickId(begin, length, value)) ||
                                 ParseCanonicalId(std::string_view(begin, length), value)) {
                               id(value);
                             } else {
                               other(begin, length, line);
                             }
                             return length;
                           };
  const char* at = text.data();
#if WARDLANE_HAS_SSE2
  // The lines of a list are mostly ids of one length: runs of them are read by code for that
  // length, which checks each line with one predictable branch, and the next line begins before
  // this one's line feed has been looked for. Any other line is read the long way, and its
  // length, if an id's, is the next one tried.
  std::size_t usual = 17;
  for (;;) {
    switch (usual) {
      case 16:
        at = IdsOfLength<16>(at, text_end, line, id);
        break;
      case 17:
        at = IdsOfLength<17>(at, text_end, line, id);
        break;
      case 18:
        at = IdsOfLength<18>(at, text_end, line, id);
        break;
      default:
        at = IdsOfLength<19>(at, text_end, line, id);
        break;
    }
    if (text_end - at < 32) break;
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(text_end - at));
    if (found == nullptr) break;  // the last line, without a line feed
    const char* const end = static_cast<const char*>(found);
    const std::size_t length = on_line(at, end, true);
    if (length - 16 <= 3) usual = length;
    at = end + 1;
  }
#endif
  ForEachLine(std::string_view(at, static_cast<std::size_t>(text_end - at)), on_line);
}

AllowListStore AllowListStore::FromFile(host::FileBytes file) {
  if (!file.text) {
    const std::string_view text = host::UpToEndOfText(file.view());
    file.text = host::TextNotes{text.size(), host::CountLineFeeds(text)};
  }
  return Build(file);
}

AllowListStore AllowListStore::FromText(std::string_view text) {
  host::FileBytes copy{std::make_unique_for_overwrite<char[]>(text.size()), text.size(),
                       host::TextNotes{text.size(), host::CountLineFeeds(text)}};
  std::copy(text.begin(), text.end(), copy.data.get());
  return Build(copy);
}

AllowListStore::Hint AllowListStore::HintOf(std::string_view text,
                                            std::size_t line_feeds) noexcept {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return Hint::kUtf16;
  if (text.substr(0, text.find('\n')).find('\0') != std::string_view::npos) return Hint::kUtf16;
  if (line_feeds == 0 && text.find('\r') != std::string_view::npos) return Hint::kCarriageReturns;
  if (text.starts_with("\xEF\xBB\xBF")) return Hint::kByteOrderMark;
  return Hint::kNone;
}

std::size_t AllowListStore::BucketOfId(std::uint64_t id, std::uint64_t seed, int bits) noexcept {
  return Bucket(id, seed, std::size_t{1} << bits);
}

std::uint64_t AllowListStore::IdOfHash(std::uint64_t hash, std::uint64_t seed) noexcept {
  return ValueOfHash(hash, seed);
}

std::uint64_t AllowListStore::ProcessSeed() noexcept {
  static const std::uint64_t seed = DrawSeed();
  return seed;
}

AllowListStore AllowListStore::Build(host::FileBytes& file) {
  AllowListStore store;
  store.seed_ = ProcessSeed();
  const std::uint64_t seed = store.seed_;
  const std::string_view text(file.data.get(), file.text->size);
  store.hint_ = HintOf(text, file.text->line_feeds);
  const std::size_t lines = file.text->line_feeds + 1;  // at most
  if (lines > kMaxLines) throw std::length_error("the list has too many lines");
  // About eight ids a bucket (counting every line as an id): a lookup reads one cache line of ids.
  // About 4,096 a part, which the caches hold while it is grouped.
  store.bucket_bits_ = std::max(1, static_cast<int>(std::bit_width(lines / 8)));
  const int part_bits = std::min(kMaxPartBits, static_cast<int>(std::bit_width(lines >> 12)));
  const std::size_t part_count = std::size_t{1} << part_bits;
  const std::size_t per_part = (lines + part_count - 1) >> part_bits;
  const std::size_t region = per_part + per_part / 8 + 64;
  store.id_capacity_ = region * part_count;
  auto hashes = std::make_unique_for_overwrite<std::uint64_t[]>(store.id_capacity_);
  // Allocated now, being part of the store, so that the peak holds nothing else.
  store.starts_ =
      std::make_unique_for_overwrite<std::uint32_t[]>((std::size_t{1} << store.bucket_bits_) + 1);

  // Each id's hash goes straight to its part's region of `hashes`, which has room for an eighth
  // more than the part's share of the lines. Should a part outgrow it all the same (the ids of a
  // hostile list can share a part), the parts are closed up and the rest of the hashes appended.
  PartRanges ranges{};
  std::array<std::size_t, kMaxParts> limit{};
  static_assert(std::size_t{1} << kMaxPartBits == kMaxParts);
  for (std::size_t p = 0; p < part_count; ++p) {
    ranges.begin[p] = ranges.end[p] = p * region;
    limit[p] = ranges.begin[p] + region;
  }
  std::uint64_t* const id_out = hashes.get();
  std::size_t parts_now = compiler::Opaque(part_count);
  bool appending = false;
  // The other lines move down to the front of the file's bytes, behind the reading, joined by line
  // feeds; they are then copied out in one exact allocation.
  char* const other_begin = file.data.get();
  char* other_end = other_begin;
  std::size_t other_count = 0;
  ParseLines(
      text,
      [&](std::uint64_t id) WARDLANE_LAMBDA_FORCE_INLINE {
        const std::uint64_t hash = HashOf(id, seed);
        std::size_t p = BucketOfHash(hash, parts_now);
        if (ranges.end[p] == limit[p]) [[unlikely]] {
          std::size_t kept = 0;
          for (std::size_t q = 0; q < part_count; ++q) {
            std::memmove(id_out + kept, id_out + ranges.begin[q],
                         (ranges.end[q] - ranges.begin[q]) * sizeof(std::uint64_t));
            kept += ranges.end[q] - ranges.begin[q];
          }
          appending = true;
          parts_now = compiler::Opaque(1);
          p = 0;
          ranges.end[0] = kept;
          limit[0] = store.id_capacity_;
        }
        id_out[ranges.end[p]++] = hash;
      },
      [&](const char* begin, std::size_t length, std::uint32_t line) {
        store.other_lines_.push_back(line);
        if (other_count++ != 0) *other_end++ = '\n';
        std::memmove(other_end, begin, length);
        other_end += length;
      });
  store.KeepOtherLines(
      std::string_view(other_begin, static_cast<std::size_t>(other_end - other_begin)),
      other_count);

  // Appended ids are grouped as one part: a hostile list is no case for speed.
  int group_part_bits = part_bits;
  if (appending) {
    group_part_bits = 0;
    ranges.begin[0] = 0;
  }
  std::size_t largest = 0;
  for (std::size_t p = 0; p < (std::size_t{1} << group_part_bits); ++p) {
    largest = std::max(largest, ranges.end[p] - ranges.begin[p]);
  }
  // The file's bytes are read through: they serve as the grouping's work area when large enough,
  // which saves touching as much fresh memory again. Room for the largest part twice and a flag
  // word for each bucket of a part.
  const std::size_t work_size =
      2 * largest + (std::size_t{1} << (store.bucket_bits_ - group_part_bits));
  std::unique_ptr<std::uint64_t[]> work;
  std::uint64_t* work_space = reinterpret_cast<std::uint64_t*>(file.data.get());
  if (file.size < work_size * sizeof(std::uint64_t)) {
    work = std::make_unique_for_overwrite<std::uint64_t[]>(work_size);
    work_space = work.get();
  }
  store.GroupIds(std::move(hashes), ranges, group_part_bits, work_space, largest);
  return store;
}

void AllowListStore::KeepOtherLines(std::string_view bytes, std::size_t count) {
  if (count == 0) return;
  other_bytes_ = std::make_unique_for_overwrite<char[]>(bytes.size());
  std::memcpy(other_bytes_.get(), bytes.data(), bytes.size());
  other_size_ = bytes.size();
  const std::string_view joined(other_bytes_.get(), other_size_);
  // About four lines a bucket.
  other_bits_ = std::max(1, static_cast<int>(std::bit_width(count / 4)));
  const std::size_t buckets = std::size_t{1} << other_bits_;
  other_starts_ = std::make_unique<std::uint32_t[]>(buckets + 1);
  std::uint32_t* const starts = other_starts_.get();
  const auto for_each_line = [&](auto&& on_line) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t length = std::min(joined.find('\n', offset), joined.size()) - offset;
      on_line(offset, length, TextHash(joined.substr(offset, length), seed_), i);
      offset += length + 1;
    }
  };
  for_each_line([&](std::size_t, std::size_t, std::uint64_t hash, std::size_t) {
    ++starts[Bucket(hash, seed_, buckets)];
  });
  SizesToStarts(starts, buckets);
  others_.resize(count);
  for_each_line([&](std::size_t offset, std::size_t length, std::uint64_t hash, std::size_t i) {
    others_[starts[Bucket(hash, seed_, buckets)]++] =
        Span{offset, length, hash, static_cast<std::uint32_t>(i)};
  });
  // Now starts[b] is where bucket b ends. The same text on several lines is one entry, kept where
  // it first appears: each bucket is in the order of the lines.
  std::uint32_t kept = 0;
  std::uint32_t from = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    const std::uint32_t to = starts[bucket];
    const std::uint32_t first = kept;
    starts[bucket] = first;
    for (std::uint32_t i = from; i < to; ++i) {
      const Span span = others_[i];
      const auto same = [&](const Span& kept_span) {
        return kept_span.hash == span.hash && Other(kept_span) == Other(span);
      };
      if (std::none_of(others_.begin() + first, others_.begin() + kept, same))
        others_[kept++] = span;
    }
    from = to;
  }
  starts[buckets] = kept;
  others_.resize(kept);
}

void AllowListStore::GroupIds(std::unique_ptr<std::uint64_t[]> hashes, const PartRanges& ranges,
                              int part_bits, std::uint64_t* work, std::size_t largest) {
  hashes_ = std::move(hashes);
  // Each part in turn is grouped by bucket into `local`, then copied to the front of hashes_ in one
  // piece: no further than where the part lay.
  const std::size_t part_count = std::size_t{1} << part_bits;
  const int local_bits = bucket_bits_ - part_bits;
  const std::size_t local_size = std::size_t{1} << local_bits;
  const std::size_t local_mask = local_size - 1;
  // Locals only in the passes: a store through a counter could otherwise alias the members.
  std::uint64_t* const ids_out = hashes_.get();
  std::uint32_t* const starts = starts_.get();
  const std::size_t buckets = compiler::Opaque(std::size_t{1} << bucket_bits_);
  std::unique_ptr<std::uint64_t[]> sort_scratch;  // for a bucket past kLinearBucket
  std::size_t sort_scratch_size = 0;
  std::uint64_t* const local = work;
  std::uint64_t* const suspects = local + largest;
  std::uint64_t* const seen = suspects + largest;
  std::uint32_t kept = 0;
  for (std::size_t p = 0; p < part_count; ++p) {
    const std::uint64_t* const begin = ids_out + ranges.begin[p];
    const std::uint64_t* const end = ids_out + ranges.end[p];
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
  starts[std::size_t{1} << bucket_bits_] = kept;
  id_count_ = kept;
  if (kept == 0) {
    starts_.reset();
    bucket_bits_ = 0;
  }
}

AllowListStore::BucketSpan AllowListStore::BucketOf(std::uint64_t hash) const noexcept {
  const std::size_t bucket = BucketOfHash(hash, std::size_t{1} << bucket_bits_);
  return {hashes_.get() + starts_[bucket], hashes_.get() + starts_[bucket + 1]};
}

bool AllowListStore::ContainsId(std::uint64_t id) const noexcept {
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

void AllowListStore::Prefetch(std::uint64_t id) const noexcept {
  if (starts_ == nullptr) return;
  const auto [begin, end] = BucketOf(HashOf(id, seed_));
  // A bucket of about eight usually spans two cache lines.
  compiler::Prefetch(begin);
  compiler::Prefetch(end > begin ? end - 1 : begin);
}

bool AllowListStore::Contains(std::string_view entry) const noexcept {
  std::uint64_t id = 0;
  if (ParseCanonicalId(entry, id)) return ContainsId(id);
  if (other_starts_ == nullptr) return false;
  const std::uint64_t hash = TextHash(entry, seed_);
  const std::size_t bucket = Bucket(hash, seed_, std::size_t{1} << other_bits_);
  const auto begin = others_.begin() + other_starts_[bucket];
  const auto end = others_.begin() + other_starts_[bucket + 1];
  return std::any_of(begin, end,
                     [&](const Span& span) { return span.hash == hash && Other(span) == entry; });
}

std::uint32_t AllowListStore::FirstOtherLine() const noexcept {
  // The first line of all is the first line of some entry.
  return other_lines_.empty() ? 0 : other_lines_.front();
}

std::size_t AllowListStore::HeapBytes() const noexcept {
  std::size_t bytes = id_capacity_ * sizeof(std::uint64_t) + others_.capacity() * sizeof(Span) +
                      other_lines_.capacity() * sizeof(std::uint32_t);
  if (starts_ != nullptr) bytes += ((std::size_t{1} << bucket_bits_) + 1) * sizeof(std::uint32_t);
  if (other_starts_ != nullptr)
    bytes += ((std::size_t{1} << other_bits_) + 1) * sizeof(std::uint32_t);
  if (other_bytes_ != nullptr) bytes += other_size_;
  return bytes;
}

}  // namespace wardlane
