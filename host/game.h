#pragma once
// The game's functions, called by name, and the game's wide string with the game allocator behind
// it. No address is remembered between calls. Every FString the plug-in builds is allocated through
// "FMemory.Malloc" and given back through "FMemory.Free", both looked up by name at each call;
// ownership never passes to the callee.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/api/framework.h"
#include "host/api/game_types.h"

namespace host {

// Calls the game function `name` ("Class.Function"). The framework takes the name as a standard
// string of its exact length; it lives for the call and goes when the call returns or throws.
template <typename Result, typename... Args>
Result CallGameFunction(std::string_view name, Args... args) {
  using Entry = Result (*)(Args...);
  const std::string function_name(name);
  auto* entry = reinterpret_cast<Entry>(GetAddress(function_name));
  return entry(args...);
}

// The player's unique net id, as the game gives it.
std::uint64_t GetUniqueNetIdAsUINT64(AShooterPlayerController* player);

void* ReallocGameMemory(void* block, std::size_t bytes);
void FreeGameMemory(void* block);

// Capacity the growth rule gives for a string of `count` characters that holds `capacity` now.
std::int32_t FStringGrowth(std::int32_t count, std::int32_t capacity) noexcept;
void ReserveFString(FString& string);

// Bytes 0x00-0x7F keep their value, 0x80-0xFF become '?'. Null or "" gives the empty string without
// touching the allocator. Throws std::length_error for a text too long for the 32-bit count.
FString FStringFromNarrow(const char* text);
FString FStringFromNarrow(const std::string& text);

void ReleaseFString(FString& string) noexcept;

// The 8-bit text of a game string the host hands over, up to its terminator or count and at most
// `max_chars` characters (what lies beyond is not read): characters 0x00-0x7F keep their value, any
// other becomes '?'.
std::string NarrowFString(const FString& text, std::size_t max_chars);

}  // namespace host
