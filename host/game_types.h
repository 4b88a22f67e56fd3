#pragma once
// The game's objects as the plug-in sees them: opaque, handed through unchanged, except for the one
// field of an RCON request that the reply needs.

#include <cstdint>

#include "host/fstring.h"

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
