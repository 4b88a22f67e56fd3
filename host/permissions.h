#pragma once
// The Permissions plug-in's two queries, bound by their exported names at the first call that finds
// them: Permissions is a separate library that may be absent, or loaded after this one.

#include <cstdint>

#include "host/api/game_types.h"

namespace host {

enum class Grant { kNo, kYes, kUnavailable };

class PermissionsLink {
 public:
  // kUnavailable when the Permissions library (or the function) cannot be found; a later call
  // tries to bind it again.
  Grant AskGroup(const FString& group, const FString& permission);
  Grant AskPlayer(std::uint64_t player_id, const FString& permission);

 private:
  using GroupQuery = bool (*)(const FString&, const FString&);
  using PlayerQuery = bool (*)(unsigned long long, const FString&);
  GroupQuery group_query_ = nullptr;
  PlayerQuery player_query_ = nullptr;
};

}  // namespace host
