#include "host/game_call.h"

std::uint64_t GetUniqueNetIdAsUINT64(AShooterPlayerController* player) {
  return CallGameFunction<std::uint64_t>("AShooterPlayerController.GetUniqueNetIdAsUINT64", player);
}

void SendRconReply(RCONClientConnection* connection, const RCONPacket& request, FString& reply) {
  CallGameFunction<void>("RCONClientConnection.SendMessageW", connection, request.Id,
                         std::int32_t{0}, &reply);
}
