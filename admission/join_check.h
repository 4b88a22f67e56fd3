#pragma once
// The decision on a join while the server admits only listed players, hooked on
// "AShooterGameMode.IsPlayerControllerAllowedToWardlane". The game's own check is never called.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/game_types.h"

namespace wardlane {

// Admits when the group "Guest" holds "Wardlane.Allow", else when the player holds it, else when
// the player's id is in AllowList; the list is reread first when due. A null controller is the id
// 0. Never throws: a failure on the way is logged and the decision made with what is left.
bool OnJoinCheck(AShooterGameMode* game_mode, AShooterPlayerController* player);

// What admitted a player, or that nothing did.
enum class Admission { kGroupGrant, kPlayerGrant, kListed, kRefused };

// The join check's questions in its order, on AllowList as it is now (no reload): the group grant,
// then the player's grant, then the list. Without an id (the game could not give it) only the group
// grant can admit. A permission query that fails is logged and counts as no grant.
Admission Decide(std::optional<std::uint64_t> id) noexcept;

// The id in decimal, as list entries are written: no sign, no leading zeros, at most 20 digits.
std::string_view KeyText(std::uint64_t id, std::array<char, 20>& buffer) noexcept;

}  // namespace wardlane
