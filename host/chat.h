#pragma once
// Chat lines and RCON replies, the two ways a command answers.

#include <string_view>

#include "host/api/game_types.h"

namespace host {

// One chat line to one player, the text as it stands (braces included); a null controller gets
// nothing, and nothing is built for it.
void SendChat(AShooterPlayerController* player, PackedColor color, std::string_view text);

// `text` as the answer to `request`, message type 0.
void SendRconReply(RCONClientConnection* connection, const RCONPacket& request,
                   std::string_view text);

}  // namespace host
