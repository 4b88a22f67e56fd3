#include "host/permissions.h"

#include "host/api/names.h"
#include "host/api/permissions.h"
#include "host/compiler.h"
#include "host/platform.h"

namespace host {
namespace {

template <typename Fn>
Fn Bind(Fn& slot, const char* library, const std::array<const char*, 2>& names) {
  for (const char* name : names) {
    if (slot != nullptr || name == nullptr) break;
    slot = reinterpret_cast<Fn>(FindExportedFunction(library, name));
  }
  return slot;
}

}  // namespace

const PermissionsExports kMsvcPermissionsExports = {
    names::kPermissionsLibrary,
    {"?IsGroupHasPermission@Permissions@@YA_NAEBVFString@@0@Z",
     "?IsGroupHasPermission@Permissions@@YA_NAEBUFString@@0@Z"},
    {"?IsPlayerHasPermission@Permissions@@YA_N_KAEBVFString@@@Z",
     "?IsPlayerHasPermission@Permissions@@YA_N_KAEBUFString@@@Z"},
};

#if WARDLANE_MSVC_ABI
const PermissionsExports kPermissionsExports = kMsvcPermissionsExports;
#else  // Itanium C++ ABI (GCC, Clang, MinGW): a class and a struct are named alike
const PermissionsExports kPermissionsExports = {
    names::kPermissionsLibrary,
    {"_ZN11Permissions20IsGroupHasPermissionERK7FStringS2_", nullptr},
    {"_ZN11Permissions21IsPlayerHasPermissionEyRK7FString", nullptr},
};
#endif

Grant PermissionsLink::AskGroup(const FString& group, const FString& permission) {
  const GroupQuery query = Bind(group_query_, exports_.library, exports_.group);
  if (query == nullptr) return Grant::kUnavailable;
  return query(group, permission) ? Grant::kYes : Grant::kNo;
}

Grant PermissionsLink::AskPlayer(std::uint64_t player_id, const FString& permission) {
  const PlayerQuery query = Bind(player_query_, exports_.library, exports_.player);
  if (query == nullptr) return Grant::kUnavailable;
  return query(player_id, permission) ? Grant::kYes : Grant::kNo;
}

bool PermissionsLink::Available() {
  return Bind(group_query_, exports_.library, exports_.group) != nullptr &&
         Bind(player_query_, exports_.library, exports_.player) != nullptr;
}

}  // namespace host
