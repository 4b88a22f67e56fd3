#pragma once
// The Permissions plug-in's two queries, found by their exported names at each call: Permissions is
// a separate plug-in that may be absent, loaded after this one, or unloaded and loaded again while
// the server runs, so nothing found is kept and no reference to its library is held.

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

  // kUnavailable when the library (or the function) is not loaded now.
  Grant AskGroup(const FString& group, const FString& permission) const;
  Grant AskPlayer(std::uint64_t player_id, const FString& permission) const;
  // Whether both queries are found now; asks nothing.
  bool Available() const;

 private:
  PermissionsExports exports_;
};

}  // namespace host
