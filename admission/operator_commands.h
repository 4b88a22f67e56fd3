#pragma once
// Operator commands beside "Wardlane.ReloadConfig", each on the console and over RCON:
//   "Wardlane.Check ID"    the join check's decision for that player now, and why;
//   "Wardlane.ReloadList"  reads the list file now, and says what it found;
//   "Wardlane.Refused"     the players the join check refused most recently.
// On the console every line is a chat line to the calling player; over RCON the lines are one
// reply, joined by line feeds. Text from files and operators is never used as a format.

#include <string>
#include <string_view>
#include <vector>

#include "host/color.h"
#include "host/game_types.h"

namespace wardlane {

inline constexpr char kCheckCommand[] = "Wardlane.Check";
inline constexpr char kReloadListCommand[] = "Wardlane.ReloadList";
inline constexpr char kRefusedCommand[] = "Wardlane.Refused";
inline constexpr PackedColor kListingColor{0xFF, 0xFF, 0xFF, 0xFF};  // white

struct ReplyLine {
  std::string text;
  PackedColor color;
};

// The replies. `command_line` is the whole command as typed or sent, the command's name first.
std::vector<ReplyLine> CheckReply(std::string_view command_line);
std::vector<ReplyLine> ReloadListReply();
std::vector<ReplyLine> RefusedReply();

// The command's argument: what follows its name and the blanks after it, without trailing blanks.
std::string_view ArgumentOf(std::string_view command_line) noexcept;

void CheckCmd(APlayerController* player, FString* command, bool flag);
void CheckRcon(RCONClientConnection* connection, RCONPacket* packet, UWorld* world);
void ReloadListCmd(APlayerController* player, FString* command, bool flag);
void ReloadListRcon(RCONClientConnection* connection, RCONPacket* packet, UWorld* world);
void RefusedCmd(APlayerController* player, FString* command, bool flag);
void RefusedRcon(RCONClientConnection* connection, RCONPacket* packet, UWorld* world);

}  // namespace wardlane
