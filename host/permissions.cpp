#include "host/permissions.h"

#include "host/api/names.h"
#include "host/api/permissions.h"
#include "host/compiler.h"
#include "host/platform.h"

namespace host {
namespace {

// Exported names of the two functions declared in host/api/permissions.h.
#if WARDLANE_MSVC_ABI
constexpr const char kGroupQueryName[] = "?IsGroupHasPermission@Permissions@@YA_NAEBUFString@@0@Z";
constexpr const char kPlayerQueryName[] =
    "?IsPlayerHasPermission@Permissions@@YA_N_KAEBUFString@@@Z";
#else  // Itanium C++ ABI (GCC, Clang, MinGW)
constexpr const char kGroupQueryName[] = "_ZN11Permissions20IsGroupHasPermissionERK7FStringS2_";
constexpr const char kPlayerQueryName[] = "_ZN11Permissions21IsPlayerHasPermissionEyRK7FString";
#endif

template <typename Fn>
Fn Bind(Fn& slot, const char* name) {
  if (slot == nullptr) {
    slot = reinterpret_cast<Fn>(FindExportedFunction(names::kPermissionsLibrary, name));
  }
  return slot;
}

}  // namespace

Grant PermissionsLink::AskGroup(const FString& group, const FString& permission) {
  const GroupQuery query = Bind(group_query_, kGroupQueryName);
  if (query == nullptr) return Grant::kUnavailable;
  return query(group, permission) ? Grant::kYes : Grant::kNo;
}

Grant PermissionsLink::AskPlayer(std::uint64_t player_id, const FString& permission) {
  const PlayerQuery query = Bind(player_query_, kPlayerQueryName);
  if (query == nullptr) return Grant::kUnavailable;
  return query(player_id, permission) ? Grant::kYes : Grant::kNo;
}

}  // namespace host
