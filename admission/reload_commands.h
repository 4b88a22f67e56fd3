#pragma once
// "Wardlane.ReloadConfig": rereads config.json only, from the console or over RCON.

#include "host/color.h"
#include "host/game_types.h"

namespace wardlane {

inline constexpr char kReloadCommand[] = "Wardlane.ReloadConfig";
inline constexpr PackedColor kSuccessColor{0x00, 0xFF, 0x00, 0xFF};  // green
inline constexpr PackedColor kFailureColor{0x00, 0x00, 0xFF, 0xFF};  // red

// Console: "Reloaded config" in green to the player, or "Failed to reload config" in red and the
// failure's text to the log. Never throws.
void ReloadConfigCmd(APlayerController* player, FString* command, bool flag);

// RCON: one reply, message type 0, with the request's id: "Reloaded config", or the failure's text
// (logged first). Never throws.
void ReloadConfigRcon(RCONClientConnection* connection, RCONPacket* packet, UWorld* world);

}  // namespace wardlane
