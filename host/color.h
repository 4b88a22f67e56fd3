#pragma once

#include <cstdint>

// A stored colour: bytes in memory order blue, green, red, alpha.
struct PackedColor {
  std::uint8_t b;
  std::uint8_t g;
  std::uint8_t r;
  std::uint8_t a;
};

// The colour a chat line is sent with: red, green, blue, alpha, each 0.0 to 1.0.
struct ChatColor {
  float r;
  float g;
  float b;
  float a;
};

extern const double SrgbDecodeTable[256];

// Red, green and blue through the sRGB table; alpha linear, multiplied by the float nearest 1/255.
ChatColor ToChatColor(PackedColor color) noexcept;
