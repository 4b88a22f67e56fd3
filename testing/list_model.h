#pragma once
// The list file's line rules written the obvious way, to check the store against.

#include <set>
#include <string>
#include <string_view>

#include "host/platform.h"

namespace testing_support {

// Split on line feeds after cutting at 0x1A; drop one carriage return before each line feed; a last
// line without a line feed counts.
inline std::set<std::string> ModelEntries(std::string_view bytes) {
  const std::string_view text = host::UpToEndOfText(bytes);
  std::set<std::string> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      entries.emplace(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    entries.emplace(line);
    at = end + 1;
  }
  return entries;
}

}  // namespace testing_support
