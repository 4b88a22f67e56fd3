#pragma once
// The list file's text, as the runtime's text mode reads it, in one place: a byte 0x1A ends the
// text, a line ends at a line feed, and a carriage return directly before the line feed belongs to
// the line end. And what a text's bytes suggest about lines that match nobody: an encoding (UTF-16,
// a byte-order mark), carriage returns alone, or a line that would be an id but for what stands
// around it. The reader, the edits, config.json and Wardlane.Check all take these rules from here.

#include <cstddef>
#include <string>
#include <string_view>

namespace wardlane {

// The text of a file's bytes: up to its first 0x1A.
std::string_view UpToEndOfText(std::string_view bytes) noexcept;

std::size_t CountLineFeeds(std::string_view bytes) noexcept;

// Text mode for a whole file: up to its first 0x1A, each carriage return directly before a line
// feed dropped.
std::string AsText(std::string_view bytes);

// A file's text size and line feeds, noted piece by piece while the file is read (each piece while
// it is in the cache: a later pass over the whole would wait on memory), or all at once.
class TextNotes {
 public:
  static TextNotes Of(std::string_view bytes) noexcept;
  // The next `piece` of the file's bytes.
  void Add(std::string_view piece) noexcept;
  std::size_t size() const noexcept { return size_; }
  std::size_t line_feeds() const noexcept { return line_feeds_; }

 private:
  std::size_t size_ = 0;
  std::size_t line_feeds_ = 0;
  bool ended_ = false;
};

// Whether a list's text (up to its 0x1A) looks like UTF-16: a UTF-16 byte-order mark, or NUL bytes
// in every other place of its first line.
bool LooksLikeUtf16(std::string_view text) noexcept;

// What a text's bytes say about entries that match nobody.
enum class TextHint {
  kNone,
  kUtf16,            // UTF-16 (LooksLikeUtf16)
  kCarriageReturns,  // carriage returns and no line feed: the whole file is one line
  kByteOrderMark,    // a UTF-8 byte-order mark, which is part of line 1
};
TextHint HintOf(std::string_view text, std::size_t line_feeds) noexcept;

// Whether `line` would be `key` (an id in canonical decimal) but for blanks, tabs or carriage
// returns around it, a byte-order mark or a "+" before it, or leading zeros; or holds it as a whole
// number among other text ("ID # Bob", "ID,Bob", a profile address ending in ID).
bool IsNearMiss(std::string_view line, std::string_view key);

}  // namespace wardlane
