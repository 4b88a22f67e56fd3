#include "admission/list/list_text.h"

#include "host/compiler.h"

#if WARDLANE_HAS_SSE2
#include <emmintrin.h>
#endif

namespace wardlane {
namespace {

// `text` without its leading zeros, keeping the last digit of an all-zero text.
std::string_view WithoutLeadingZeros(std::string_view text) {
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `key` stands in `line` as a whole number among other text.
bool StandsAsWholeNumber(std::string_view line, std::string_view key) {
  for (auto at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    if ((at == 0 || !IsDigit(line[at - 1])) && (end == line.size() || !IsDigit(line[end]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view UpToEndOfText(std::string_view bytes) noexcept {
  const auto end = bytes.find('\x1a');
  return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

std::size_t CountLineFeeds(std::string_view bytes) noexcept {
  std::size_t feeds = 0;
  std::size_t i = 0;
#if WARDLANE_HAS_SSE2
  // Each byte lane counts its line feeds (a match is -1) for up to 255 blocks, then the lanes are
  // summed.
  const __m128i feed = _mm_set1_epi8('\n');
  while (i + 16 <= bytes.size()) {
    __m128i lanes = _mm_setzero_si128();
    for (int block = 0; block < 255 && i + 16 <= bytes.size(); ++block, i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    feeds += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < bytes.size(); ++i) feeds += bytes[i] == '\n';
  return feeds;
}

std::string AsText(std::string_view bytes) {
  bytes = UpToEndOfText(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i]);
  }
  return text;
}

TextNotes TextNotes::Of(std::string_view bytes) noexcept {
  TextNotes notes;
  notes.Add(bytes);
  return notes;
}

void TextNotes::Add(std::string_view piece) noexcept {
  if (ended_) return;
  const std::string_view part = UpToEndOfText(piece);
  ended_ = part.size() < piece.size();
  size_ += part.size();
  line_feeds_ += CountLineFeeds(part);
}

bool LooksLikeUtf16(std::string_view text) noexcept {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  // Plain text in UTF-16 without a byte-order mark: every other byte of the first line is NUL (the
  // high byte of each character; a big-endian line feed leaves its NUL at the line's end). One NUL
  // among text is no sign of it.
  const std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < 2) return false;
  bool even_nul = true;
  bool odd_nul = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\0') (i % 2 == 0 ? even_nul : odd_nul) = false;
  }
  return even_nul || odd_nul;
}

TextHint HintOf(std::string_view text, std::size_t line_feeds) noexcept {
  if (LooksLikeUtf16(text)) return TextHint::kUtf16;
  if (line_feeds == 0 && text.find('\r') != std::string_view::npos) {
    return TextHint::kCarriageReturns;
  }
  if (text.starts_with("\xEF\xBB\xBF")) return TextHint::kByteOrderMark;
  return TextHint::kNone;
}

bool IsNearMiss(std::string_view line, std::string_view key) {
  if (StandsAsWholeNumber(line, key)) return true;
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  constexpr std::string_view kAround = " \t\r";
  const auto first = line.find_first_not_of(kAround);
  if (first == std::string_view::npos) return false;
  line = line.substr(first, line.find_last_not_of(kAround) - first + 1);
  if (line.starts_with('+')) line.remove_prefix(1);
  return WithoutLeadingZeros(line) == key;
}

}  // namespace wardlane
