/*
 * Converts id text to 64-bit values and back. The canonical parser refuses a leading zero and
 * non-digits, and refuses text past the 64-bit limit by a text comparison. The typed parser strips
 * leading zeros first. DecimalId fills the buffer from its end backward.
 */
#include "admission/list/player_id.h"

#include "admission/list/internal/digits.h"

namespace wardlane {

using list_internal::kLargestId;
using list_internal::kMaxIdDigits;

std::optional<std::uint64_t> ParseCanonicalId(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxIdDigits) return std::nullopt;
  if (text[0] == '0') {
    if (text.size() != 1) return std::nullopt;
    return 0;
  }
  for (const char c : text) {
    // Unsigned wraparound turns any byte below '0' into a large value, so one comparison rejects
    // bytes on both sides of the digit range.
    if (static_cast<unsigned char>(c - '0') > 9) return std::nullopt;
  }
  if (text.size() == kMaxIdDigits && text > kLargestId) return std::nullopt;
  return list_internal::DigitsValue(text.data(), text.size());
}

std::optional<std::uint64_t> ParseTypedId(std::string_view text) noexcept {
  // This length check runs before stripping, so more than 20 characters in all are refused, zeros
  // included.
  if (text.size() > kMaxIdDigits) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return ParseCanonicalId(text);
}

std::string_view DecimalId(std::uint64_t id, std::array<char, 20>& buffer) noexcept {
  std::size_t start = buffer.size();
  do {
    buffer[--start] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  return {buffer.data() + start, buffer.size() - start};
}

}  // namespace wardlane
