#pragma once
// What a command answers: lines of text, each with its colour on the console. Over RCON the lines
// are one reply, joined by line feeds.

#include <string>
#include <vector>

#include "admission/texts.h"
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

}  // namespace wardlane
