#pragma once
// The Permissions plug-in. It is a separate library that may be absent or loaded after this one, so
// its functions are bound by their exported names at the first call that finds them.

#include <cstdint>

#include "host/compiler.h"
#include "host/fstring.h"

// Never imported by the plug-in (see below), so nothing to mark on its side on Windows.
#if defined(PERMISSIONS_BUILDING) || !defined(_WIN32)
#define PERMISSIONS_API WARDLANE_DLL_EXPORT
#else
#define PERMISSIONS_API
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
