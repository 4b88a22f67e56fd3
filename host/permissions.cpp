#include "host/permissions.h"

#include "host/compiler.h"
#include "host/platform.h"

namespace host {
namespace {

using GroupQuery = bool (*)(const FString&, const FString&);
using PlayerQuery = bool (*)(unsigned long long, const FString&);

// Exported names of the two functions declared in host/permissions.h.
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
  if (slot == nullptr) slot = reinterpret_cast<Fn>(FindExportedFunction(kPermissionsLibrary, name));
  return slot;
}

GroupQuery group_query = nullptr;
PlayerQuery player_query = nullptr;

}  // namespace

Grant AskGroupPermission(const FString& group, const FString& permission) {
  const GroupQuery query = Bind(group_query, kGroupQueryName);
  if (query == nullptr) return Grant::kUnavailable;
  return query(group, permission) ? Grant::kYes : Grant::kNo;
}

Grant AskPlayerPermission(std::uint64_t player_id, const FString& permission) {
  const PlayerQuery query = Bind(player_query, kPlayerQueryName);
  if (query == nullptr) return Grant::kUnavailable;
  return query(player_id, permission) ? Grant::kYes : Grant::kNo;
}

}  // namespace host
