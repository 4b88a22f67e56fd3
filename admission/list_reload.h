#pragma once
// The list file read into the list in force (admission/list_in_force.h) at world start-up and again
// by the first join check at or after the next reload time, with the interval config.json sets.

#include <cstdint>

#include "admission/list_in_force.h"
#include "admission/state.h"
#include "host/api/game_types.h"

namespace wardlane {

// The list in force's Reload, with the interval in force.
ListReload ReloadAllowList(AdmissionState& state, bool always_read = false);

// What the join check does first: the reload when it is due at `now` (its failure logged, never
// thrown).
void ReloadIfDue(AdmissionState& state, std::int64_t now) noexcept;

// Hooked on "UWorld.InitWorld": loads the list, then runs the game's own world start-up.
bool OnInitWorld(UWorld* world, std::uint32_t initialization);

}  // namespace wardlane
