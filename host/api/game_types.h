#pragma once
// The game's types as the plug-in sees them: its wide string, its colours, and its objects, which
// are opaque and handed through unchanged except for the one field of an RCON request that the
// reply needs. Shared with the stand-in game, which defines the objects.

#include <cstdint>

// The game's string of 16-bit characters. Every FString the plug-in builds is allocated through
// "FMemory.Malloc" and given back through "FMemory.Free" (host/game.h); ownership never passes
// to the callee.
struct FString {
  char16_t* data = nullptr;   // game-allocator storage, or null
  std::int32_t count = 0;     // characters in use, terminating 0 included; 0 when empty
  std::int32_t capacity = 0;  // characters the storage holds

  FString() noexcept = default;
  FString(FString&& other) noexcept;
  FString& operator=(FString&& other) noexcept;  // releases this string's storage first
  FString(const FString&) = delete;
  FString& operator=(const FString&) = delete;
  ~FString();
};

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

struct AShooterGameMode;
struct AShooterPlayerController;
struct APlayerController;
struct RCONClientConnection;
struct UWorld;

struct RCONPacket {
  std::int32_t Length;
  std::int32_t Id;  // request id, echoed in every reply
  std::int32_t Type;
  FString Body;
};

using JoinCheckFn = bool (*)(AShooterGameMode*, AShooterPlayerController*);
using InitWorldFn = bool (*)(UWorld*, std::uint32_t);
