#pragma once
// The list file's line rules written the obvious way, to check the store against.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admission/list/list_text.h"

namespace testing_support {

// The lines in order: split on line feeds after cutting at 0x1A; drop one carriage return before
// each line feed; a last line without a line feed counts.
inline std::vector<std::string> ModelLines(std::string_view bytes) {
  const std::string_view text = wardlane::UpToEndOfText(bytes);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    at = end + 1;
  }
  return lines;
}

// The entries: each line's text once.
inline std::set<std::string> ModelEntries(std::string_view bytes) {
  const auto lines = ModelLines(bytes);
  return std::set<std::string>(lines.begin(), lines.end());
}

}  // namespace testing_support
