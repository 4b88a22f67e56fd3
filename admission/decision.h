#pragma once
// The decision on a join: the group grant, then the player's grant, then the list.

#include <cstdint>
#include <optional>

#include "admission/state.h"

namespace wardlane {

// What admitted a player, or that nothing did.
enum class Decision { kGroupGrant, kPlayerGrant, kListed, kRefused };

// The join check's questions in its order, on the list in force (no reload): whether the group
// "Guest" holds "Wardlane.Allow", then whether the player holds it, then whether the player's id
// is in the list. Without an id (the game could not give it) only the group grant can admit. A
// permission query that fails is logged and counts as no grant. `*grants_unchecked` is set when a
// grant could not be asked at all (the Permissions plug-in is absent).
Decision Decide(AdmissionState& state, std::optional<std::uint64_t> id,
                bool* grants_unchecked = nullptr) noexcept;

}  // namespace wardlane
