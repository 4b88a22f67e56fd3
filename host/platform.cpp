#include "host/platform.h"

#include <chrono>

#include "host/compiler.h"

#if WARDLANE_HAS_SSE2
#include <emmintrin.h>
#endif

namespace host {

std::int64_t SystemTicks() {
  // The runtime's system clock counts from 1970-01-01 00:00:00 UTC on every platform we build for.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* OpenFailureText(OpenFailure failure) noexcept {
  switch (failure) {
    case OpenFailure::kNotFound:
      return "not found";
    case OpenFailure::kPermissionDenied:
      return "permission denied";
    case OpenFailure::kFolder:
      return "is a folder";
    case OpenFailure::kNotRegular:
      return "not a regular file";
    case OpenFailure::kBrokenLink:
      return "broken link";
    case OpenFailure::kNone:
    case OpenFailure::kOther:
      break;
  }
  return "cannot be opened";
}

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

void NoteText(FileBytes& file, std::string_view piece) noexcept {
  if (!file.text) file.text = TextNotes{};
  TextNotes& text = *file.text;
  if (text.size < file.size) return;  // the text has ended before this piece
  const std::string_view part = UpToEndOfText(piece);
  text.size += part.size();
  text.line_feeds += CountLineFeeds(part);
}

}  // namespace host
