#pragma once
// Process-wide state of the plug-in. Every entry point runs on the game server's thread, one at a
// time, so none of it is locked.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "admission/allow_list_store.h"
#include "host/game_types.h"

namespace wardlane {

// The parsed config.json; JSON null until the first successful read.
extern nlohmann::json PluginConfig;
// The entries of "PlayersWardlaneList.txt" as last read.
extern AllowListStore AllowList;
// Tick time at or after which the list file is read again; the load time at first.
extern std::int64_t NextReloadTime;

// The game's own functions behind the two hooks.
extern JoinCheckFn GameJoinCheck;
extern InitWorldFn GameInitWorld;

}  // namespace wardlane
