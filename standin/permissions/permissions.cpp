// Stand-in for the Permissions plug-in: group and player grants that tests and the development
// server set through the C functions below.

#include "host/api/permissions.h"

#include "standin/framework/framework.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

using standin::Narrow;

struct Grants {
  std::set<std::pair<std::string, std::string>> groups;
  // Sets collapse duplicates, so one revoke undoes any number of grants.
  std::set<std::pair<unsigned long long, std::string>> players;
  std::uint64_t group_queries = 0;
  std::uint64_t player_queries = 0;
  void (*observer)(const char* query) = nullptr;
};

Grants& State() {
  static Grants grants;
  return grants;
}

}  // namespace

// The counter and the observer are told before the lookup, so refused queries count too; the match
// is exact on the narrowed text.
bool Permissions::IsGroupHasPermission(const FString& group, const FString& permission) {
  ++State().group_queries;
  if (State().observer != nullptr) State().observer("group query");
  return State().groups.count({Narrow(group), Narrow(permission)}) != 0;
}

bool Permissions::IsPlayerHasPermission(unsigned long long player_id, const FString& permission) {
  ++State().player_queries;
  if (State().observer != nullptr) State().observer("player query");
  return State().players.count({player_id, Narrow(permission)}) != 0;
}

extern "C" {

PERMISSIONS_API void standin_permissions_set_group(const char* group, const char* permission,
                                                   bool granted) {
  // Revoking a grant that is not there changes nothing.
  auto key = std::make_pair(std::string(group), std::string(permission));
  if (granted) {
    State().groups.insert(std::move(key));
  } else {
    State().groups.erase(key);
  }
}

PERMISSIONS_API void standin_permissions_set_player(unsigned long long player_id,
                                                    const char* permission, bool granted) {
  auto key = std::make_pair(player_id, std::string(permission));
  if (granted) {
    State().players.insert(std::move(key));
  } else {
    State().players.erase(key);
  }
}

// Told of each query as it is made.
PERMISSIONS_API void standin_permissions_observe(void (*observer)(const char* query)) {
  // Passing null stops the notifications, since each query checks for null first.
  State().observer = observer;
}

// Counts since this library was loaded, because the state is a static inside it.
PERMISSIONS_API std::uint64_t standin_permissions_group_queries() { return State().group_queries; }

PERMISSIONS_API std::uint64_t standin_permissions_player_queries() {
  return State().player_queries;
}

}  // extern "C"
