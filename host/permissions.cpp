#include "host/permissions.h"

#include "host/api/names.h"
#include "host/api/permissions.h"
#include "host/compiler.h"
#include "host/exports.h"

namespace host {
namespace {

using GroupQuery = bool (*)(const FString&, const FString&);
using PlayerQuery = bool (*)(unsigned long long, const FString&);

// The first of `names` that the library exports now. Valid until the host next unloads a plug-in,
// so it is called at once and never kept.
template <typename Fn>
Fn Find(const char* library, const std::array<const char*, 2>& names) {
  for (const char* name : names) {
    if (name == nullptr) break;
    if (void* found = FindExportedFunction(library, name)) return reinterpret_cast<Fn>(found);
  }
  return nullptr;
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

Grant PermissionsLink::AskGroup(const FString& group, const FString& permission) const {
  const auto query = Find<GroupQuery>(exports_.library, exports_.group);
  if (query == nullptr) return Grant::kUnavailable;
  return query(group, permission) ? Grant::kYes : Grant::kNo;
}

Grant PermissionsLink::AskPlayer(std::uint64_t player_id, const FString& permission) const {
  const auto query = Find<PlayerQuery>(exports_.library, exports_.player);
  if (query == nullptr) return Grant::kUnavailable;
  return query(player_id, permission) ? Grant::kYes : Grant::kNo;
}

bool PermissionsLink::Available() const {
  return Find<GroupQuery>(exports_.library, exports_.group) != nullptr &&
         Find<PlayerQuery>(exports_.library, exports_.player) != nullptr;
}

}  // namespace host
