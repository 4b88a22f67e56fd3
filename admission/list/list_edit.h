#pragma once
// Edits of a list file's bytes that change only what they must: one id's line put in, or every line
// that reads an id taken out. Lines are taken as the reader takes them
// (admission/list/allow_list.h): the text ends at a byte 0x1A, lines end at a line feed, and a
// carriage return directly before it belongs to the line end. Every other byte stays as it was:
// other lines, comments, blank lines, a byte-order mark, each line's end, and whatever follows a
// 0x1A.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace wardlane {

struct ListEdit {
  bool changed = false;
  std::unique_ptr<char[]> data;  // the file's new bytes, when changed
  std::size_t size = 0;
  std::string_view bytes() const { return {data.get(), size}; }
  std::uint32_t line = 0;   // AddLine: the new line's number, or the first line reading the text
  std::size_t removed = 0;  // RemoveLines: the lines taken out
};

// A line reading `text` at the end of the file's text (before a 0x1A, when there is one), unless a
// line reads it already. A last line without a line end gets one first, so that it reads as
// before; the new line ends as the file's first line does (CR LF or LF; LF when no line has an
// end).
ListEdit AddLine(std::string_view file, std::string_view text);

// Every line that reads `text`, taken out with its line end.
ListEdit RemoveLines(std::string_view file, std::string_view text);

}  // namespace wardlane
