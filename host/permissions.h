#pragma once
// The Permissions plug-in's two queries, bound by their exported names at the first call that finds
// them: Permissions is a separate library that may be absent, or loaded after this one.

#include <array>
#include <cstdint>

#include "host/api/game_types.h"

namespace host {

enum class Grant { kNo, kYes, kUnavailable };

// Where the two queries are found: the library, and each query's exported names, tried in order (a
// null name ends the list).
struct PermissionsExports {
  const char* library;
  std::array<const char*, 2> group;
  std::array<const char*, 2> player;
};

// The names of the declarations in host/api/permissions.h under this build's C++ ABI. Under MSVC's
// a name spells out whether the host declares FString a class or a struct; both are tried, the
// class first.
extern const PermissionsExports kPermissionsExports;
// MSVC's names, whatever this build's ABI: for tests of the lookup.
extern const PermissionsExports kMsvcPermissionsExports;

class PermissionsLink {
 public:
  explicit PermissionsLink(const PermissionsExports& exports = kPermissionsExports) noexcept
      : exports_(exports) {}

  // kUnavailable when the library (or the function) cannot be found; a later call tries to bind
  // it again.
  Grant AskGroup(const FString& group, const FString& permission);
  Grant AskPlayer(std::uint64_t player_id, const FString& permission);
  // Whether both queries are found now; asks nothing.
  bool Available();

 private:
  using GroupQuery = bool (*)(const FString&, const FString&);
  using PlayerQuery = bool (*)(unsigned long long, const FString&);
  PermissionsExports exports_;
  GroupQuery group_query_ = nullptr;
  PlayerQuery player_query_ = nullptr;
};

}  // namespace host
