#pragma once
// Calling the game's functions by name. No address is remembered between calls.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/api/framework.h"

// The framework takes the name as a standard string of its exact length; it lives for the call and
// goes when the call returns or throws.
template <typename Result, typename... Args>
Result CallGameFunction(std::string_view name, Args... args) {
  using Entry = Result (*)(Args...);
  const std::string function_name(name);
  auto* entry = reinterpret_cast<Entry>(GetAddress(function_name));
  return entry(args...);
}

std::uint64_t GetUniqueNetIdAsUINT64(AShooterPlayerController* player);

namespace host {
// Sends `reply` as the answer to `request`, message type 0.
void SendRconReply(RCONClientConnection* connection, const RCONPacket& request, FString& reply);
}  // namespace host
