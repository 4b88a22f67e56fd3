#pragma once
// What a command answers: lines of text, each with its colour on the console. Over RCON the lines
// are one reply, joined by line feeds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/game_types.h"

namespace wardlane {

inline constexpr PackedColor kSuccessColor{0x00, 0xFF, 0x00, 0xFF};  // green
inline constexpr PackedColor kFailureColor{0x00, 0x00, 0xFF, 0xFF};  // red
inline constexpr PackedColor kListingColor{0xFF, 0xFF, 0xFF, 0xFF};  // white

struct ReplyLine {
  std::string text;
  PackedColor color;
};
using Reply = std::vector<ReplyLine>;

// "1 entry", "2 entries".
std::string Entries(std::size_t count);

// "1 line", "2 lines".
std::string Lines(std::size_t count);

// `text` as a reply quotes it: tabs, carriage returns and NUL bytes shown as \t, \r and \0, and
// cut to 80 characters with "..." after them.
std::string Quoted(std::string_view text);

// Tick time as local time in the log's form, MM/DD/YY HH:MM, and to the second, MM/DD/YY HH:MM:SS.
std::string LocalMinute(std::int64_t ticks);
std::string LocalSecond(std::int64_t ticks);

}  // namespace wardlane
