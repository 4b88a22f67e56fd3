#pragma once
// The scan of a list's text into lines, each line an id in canonical form or some other text. Lines
// end at a line feed; a carriage return directly before it belongs to the line end; a last line
// without a line end counts; a line end at the very end adds no line.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "admission/list/internal/digits.h"
#include "admission/list/player_id.h"
#include "host/compiler.h"

namespace wardlane::list_internal {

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

// Reads every line of `text`, giving each id to `id(value)` and any other line to
// `other(begin, length, line number from 1)`.
template <typename Id, typename Other>
WARDLANE_FORCE_INLINE void ScanLines(std::string_view text, Id&& id, Other&& other) {
  const char* const text_end = text.data() + text.size();
  std::uint32_t line = 0;  // the list has at most 2^31 lines
  // Returns the line's length without its line end.
  const auto on_line = [&](const char* begin, const char* end,
                           bool ended_by_line_feed) WARDLANE_LAMBDA_FORCE_INLINE {
    ++line;
    // A carriage return belongs to the line end only directly before a
    // line feed.
    if (ended_by_line_feed && end > begin) end -= end[-1] == '\r';
    const auto length = static_cast<std::size_t>(end - begin);
    std::uint64_t value = 0;
    if (text_end - begin >= 24 && QuickId(begin, length, value)) {
      id(value);
    } else if (const auto parsed = ParseCanonicalId(std::string_view(begin, length))) {
      id(*parsed);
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

}  // namespace wardlane::list_internal
