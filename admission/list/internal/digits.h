#pragma once
// Reading decimal digits a word or a vector at a time, for the list scan and the id parser. Each
// vector kernel has a portable twin that gives the same answer; builds without SSE2 use the twins
// (a test target builds them so on every machine).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/compiler.h"

#if WARDLANE_HAS_SSE2
#include <emmintrin.h>
#endif

namespace wardlane::list_internal {

inline constexpr std::string_view kLargestId = "18446744073709551615";
inline constexpr std::size_t kMaxIdDigits = kLargestId.size();

WARDLANE_FORCE_INLINE std::uint64_t Load8(const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = compiler::ByteSwap64(word);
  return word;  // first byte in the low bits
}

// High bit set in each byte of `word` that is not an ASCII digit. A byte's carry can only disturb
// the bytes after it, so the lowest flagged byte is always exact.
WARDLANE_FORCE_INLINE std::uint64_t NonDigits(std::uint64_t word) noexcept {
  const std::uint64_t t = word ^ 0x3030303030303030ULL;  // digits become 0..9
  return ((t + 0x7676767676767676ULL) | t) & 0x8080808080808080ULL;
}

// The value of eight ASCII digits, first digit in the low byte.
WARDLANE_FORCE_INLINE std::uint64_t EightDigits(std::uint64_t word) noexcept {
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
#endif

// Whether the sixteen bytes at `at` are digits, the first not '0'; if so, `value` is theirs.
WARDLANE_FORCE_INLINE bool SixteenLeadingDigits(const char* at, std::uint64_t& value) noexcept {
#if WARDLANE_HAS_SSE2
  const __m128i digits =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8('0'));
  if (DigitBits(digits) != 0xFFFF || at[0] == '0') return false;
  value = SixteenDigits(digits);
#else
  const std::uint64_t w0 = Load8(at);
  const std::uint64_t w1 = Load8(at + 8);
  if ((NonDigits(w0) | NonDigits(w1)) != 0 || (w0 & 0xFF) == '0') return false;
  value = EightDigits(w0) * 100000000 + EightDigits(w1);
#endif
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
    if ((NonDigits(w2) & tail_mask) != 0 || !SixteenLeadingDigits(at, sixteen)) return false;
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

#if WARDLANE_HAS_SSE2
// Reads lines from `at` for as long as each is an id of kLength digits, while 32 bytes of text
// are left, giving each to `id(value)`; returns where the first other line begins. Without SSE2
// every line takes the general path, which reads the same ids.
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

}  // namespace wardlane::list_internal
