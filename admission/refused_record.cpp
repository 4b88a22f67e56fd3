/*
 * Keeps refused ids newest first in a fixed array.
 */
#include "admission/refused_record.h"

#include <algorithm>

namespace wardlane {

void RefusedRecord::Note(std::uint64_t id, std::int64_t now) noexcept {
  const auto held = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto found = std::find_if(entries_.begin(), held, [id](const Entry& e) { return e.id == id; });
  Entry entry{id, 0, now};
  if (found != held) {
    entry.attempts = found->attempts;
  } else if (size_ < kCapacity) {
    ++size_;
  } else {
    --found;  // the oldest goes
  }
  ++entry.attempts;
  // Shifts the entries before the chosen slot back one place, overwriting that slot: the id's old
  // copy, the newly counted last slot, or the dropped oldest.
  std::move_backward(entries_.begin(), found, found + 1);
  entries_.front() = entry;
}

}  // namespace wardlane
