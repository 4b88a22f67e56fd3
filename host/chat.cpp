/*
 * Each reply is built as a game FString from the narrow text, then handed to the game function
 * looked up by name. SendChat converts the colour first and returns for a null controller before
 * building any string; the RCON reply goes under the request's id.
 */
#include "host/chat.h"

#include <string>

#include "host/api/names.h"
#include "host/color.h"
#include "host/game.h"

namespace host {

void SendChat(AShooterPlayerController* player, PackedColor color, std::string_view text) {
  const ChatColor chat_color = ToChatColor(color);
  if (player == nullptr) return;
  FString message = FStringFromNarrow(std::string(text));
  CallGameFunction<void>(names::kChatDirectMessage, player, &message, chat_color, false);
}

void SendRconReply(RCONClientConnection* connection, const RCONPacket& request,
                   std::string_view text) {
  FString reply = FStringFromNarrow(std::string(text));
  CallGameFunction<void>(names::kRconSendMessage, connection, request.Id, std::int32_t{0}, &reply);
}

}  // namespace host
