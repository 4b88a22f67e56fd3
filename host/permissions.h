#pragma once
// The Permissions plug-in. It is a separate library that may be absent or loaded after this one, so
// its functions are bound by their exported names at the first call that finds them.

#include <cstdint>

#include "host/fstring.h"

namespace Permissions {
// Exported by the Permissions library; declared here so that both sides agree on the names.
bool IsGroupHasPermission(const FString& group, const FString& permission);
bool IsPlayerHasPermission(unsigned long long player_id, const FString& permission);
}  // namespace Permissions

namespace host {

enum class Grant { kNo, kYes, kUnavailable };

// kUnavailable when the Permissions library (or the function) cannot be found; a later call tries to
// bind it again.
Grant AskGroupPermission(const FString& group, const FString& permission);
Grant AskPlayerPermission(std::uint64_t player_id, const FString& permission);

}  // namespace host
