#pragma once
// The Permissions plug-in. It is a separate library that may be absent or loaded after this one, so
// its functions are bound by their exported names at the first call that finds them.

#include <cstdint>

#include "host/fstring.h"

#if defined(_WIN32) && defined(PERMISSIONS_BUILDING)
#define PERMISSIONS_API __declspec(dllexport)
#elif defined(_WIN32)
#define PERMISSIONS_API
#else
#define PERMISSIONS_API __attribute__((visibility("default")))
#endif

namespace Permissions {
// Exported by the Permissions library; declared here so that both sides agree on the names. The
// plug-in never imports them: it finds them by name (host::AskGroupPermission and the like).
PERMISSIONS_API bool IsGroupHasPermission(const FString& group, const FString& permission);
PERMISSIONS_API bool IsPlayerHasPermission(unsigned long long player_id, const FString& permission);
}  // namespace Permissions

namespace host {

enum class Grant { kNo, kYes, kUnavailable };

// kUnavailable when the Permissions library (or the function) cannot be found; a later call tries
// to bind it again.
Grant AskGroupPermission(const FString& group, const FString& permission);
Grant AskPlayerPermission(std::uint64_t player_id, const FString& permission);

}  // namespace host
