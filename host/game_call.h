#pragma once
// Calling the game's functions by name. No address is remembered between calls.

#include <cstdint>
#include <string_view>

#include "host/framework.h"

template <typename Result, typename... Args>
Result CallGameFunction(std::string_view name, Args... args) {
  using Entry = Result (*)(Args...);
  auto* entry = reinterpret_cast<Entry>(GetAddress(name));
  return entry(args...);
}

std::uint64_t GetUniqueNetIdAsUINT64(AShooterPlayerController* player);

// Sends `reply` as the answer to `request`, message type 0.
void SendRconReply(RCONClientConnection* connection, const RCONPacket& request, FString& reply);
