#pragma once
// Process-wide state of the plug-in. Every entry point runs on the game server's thread, one at a
// time, so none of it is locked.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "admission/allow_list_store.h"
#include "admission/refused_record.h"
#include "host/game_types.h"

namespace wardlane {

// The parsed config.json; JSON null until the first successful read. Made at its first use, so that
// it exists whenever start-up runs, whatever order the library's objects are constructed in.
nlohmann::json& PluginConfig();
// The entries of "PlayersWardlaneList.txt" as last read. Constant-initialised: it exists before any
// code of the library runs.
extern AllowListStore AllowList;
// Tick time at or after which the list file is read again; start-up sets it to the load time.
extern std::int64_t NextReloadTime;

// Tick time at which the list held now was read; empty until a list has been read.
extern std::optional<std::int64_t> ListReadTime;
// The players the join check refused most recently; in memory only.
extern RefusedRecord Refused;

// The game's own functions behind the two hooks.
extern JoinCheckFn GameJoinCheck;
extern InitWorldFn GameInitWorld;

}  // namespace wardlane
