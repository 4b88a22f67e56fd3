#pragma once
// The players most recently refused by the join check, for "Wardlane.Refused". A fixed table: the
// join check records into it without touching the heap, and strangers cannot make it grow.

#include <array>
#include <cstddef>
#include <cstdint>

namespace wardlane {

class RefusedRecord {
 public:
  static constexpr std::size_t kCapacity = 32;

  // A refusal is logged at most this often for one id: a player retrying every second does not
  // flood the log.
  static constexpr std::int64_t kLogEveryTicks = 60 * 10'000'000LL;

  struct Entry {
    std::uint64_t id = 0;
    std::uint64_t attempts = 0;
    std::int64_t last = 0;    // tick time of the latest refusal
    std::int64_t logged = 0;  // tick time of the latest refusal that was logged
  };

  // A refusal of `id` at `now`: the id becomes the newest; an id not held yet pushes the oldest out
  // when the table is full. Returns whether to log this refusal: the id's first one held, or its
  // first at least kLogEveryTicks after the last one logged.
  bool Note(std::uint64_t id, std::int64_t now) noexcept;

  std::size_t size() const noexcept { return size_; }
  // Newest first.
  const Entry& operator[](std::size_t index) const noexcept { return entries_[index]; }

 private:
  std::array<Entry, kCapacity> entries_{};
  std::size_t size_ = 0;
};

}  // namespace wardlane
