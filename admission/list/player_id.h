#pragma once
// A player's 64-bit id as text.
//
// The canonical form, the one list entries are matched in: decimal digits only, no sign, no leading
// zero ("0" for the id 0), at most 20 digits, at most 18446744073709551615. A player is listed when
// a line of the list is the canonical form of the player's id, byte for byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wardlane {

// The id whose canonical form `text` is; nothing for any other text (an empty one, a sign, a blank,
// a leading zero, more than 20 digits, a value past 64 bits).
std::optional<std::uint64_t> ParseCanonicalId(std::string_view text) noexcept;

// An id as an operator types it: decimal digits only, leading zeros allowed, at most 20 digits in
// all and within 64 bits.
std::optional<std::uint64_t> ParseTypedId(std::string_view text) noexcept;

// The canonical form of `id`, written into `buffer`.
std::string_view DecimalId(std::uint64_t id, std::array<char, 20>& buffer) noexcept;

}  // namespace wardlane
