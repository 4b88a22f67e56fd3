#pragma once
// The join check while the server admits only listed players, hooked on
// "AShooterGameMode.IsPlayerControllerAllowedToWardlane". The game's own check is never called.

#include "admission/state.h"
#include "host/api/game_types.h"

namespace wardlane {

// Rereads the list when due, then decides (admission/decision.h) and records a refusal, which is
// logged ("Refused ID: no grant and not listed") as admission/refusal_log.h allows. A null
// controller is the id 0. Never throws: a failure on the way is logged and the decision made with
// what is left.
bool JoinCheck(AdmissionState& state, AShooterPlayerController* player) noexcept;

// The hook: JoinCheck on the current state.
bool OnJoinCheck(AShooterGameMode* game_mode, AShooterPlayerController* player);

}  // namespace wardlane
