#pragma once
// The Permissions plug-in's two queries, declared as its library exports them. The plug-in never
// imports them: it finds them by name (host/permissions.h), since Permissions may be absent or
// loaded after it.

#include "host/api/game_types.h"
#include "host/compiler.h"

// Never imported by the plug-in, so nothing to mark on its side on Windows.
#if defined(PERMISSIONS_BUILDING) || !defined(_WIN32)
#define PERMISSIONS_API WARDLANE_DLL_EXPORT
#else
#define PERMISSIONS_API
#endif

namespace Permissions {
PERMISSIONS_API bool IsGroupHasPermission(const FString& group, const FString& permission);
PERMISSIONS_API bool IsPlayerHasPermission(unsigned long long player_id, const FString& permission);
}  // namespace Permissions
