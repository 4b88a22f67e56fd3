#pragma once
// The game's chat colour from a stored colour.

#include "host/api/game_types.h"

namespace host {

extern const double SrgbDecodeTable[256];

// Red, green and blue through the sRGB table; alpha linear, multiplied by the float nearest 1/255.
ChatColor ToChatColor(PackedColor color) noexcept;

}  // namespace host
