#include "host/framework.h"
#include "host/game_call.h"

void ArkApi::IApiUtils::SendColoredChat(AShooterPlayerController* player, PackedColor color,
                                        const char* format) {
  const ChatColor chat_color = ToChatColor(color);
  if (player == nullptr) return;
  FString message = FormatFString(format);
  CallGameFunction<void>("AShooterPlayerController.ClientServerChatDirectMessage", player, &message,
                         chat_color, false);
}
