/*
 * Two wrappers over CallGameFunction, which finds each game function by name at every call and
 * invokes it with the arguments given.
 */
#include "host/game_call.h"

#include "host/api/names.h"

std::uint64_t GetUniqueNetIdAsUINT64(AShooterPlayerController* player) {
  return CallGameFunction<std::uint64_t>(host::names::kGetUniqueNetId, player);
}

void host::SendRconReply(RCONClientConnection* connection, const RCONPacket& request,
                         FString& reply) {
  CallGameFunction<void>(names::kRconSendMessage, connection, request.Id, std::int32_t{0}, &reply);
}
