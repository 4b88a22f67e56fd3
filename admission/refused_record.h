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

  struct Entry {
    std::uint64_t id = 0;
    std::uint64_t attempts = 0;
    std::int64_t last = 0;  // tick time of the latest refusal
  };

  // A refusal of `id` at `now`: the id becomes the newest; an id not held yet pushes the oldest out
  // when the table is full.
  void Note(std::uint64_t id, std::int64_t now) noexcept;

  std::size_t size() const noexcept { return size_; }
  // Newest first.
  const Entry& operator[](std::size_t index) const noexcept { return entries_[index]; }

 private:
  std::array<Entry, kCapacity> entries_{};
  std::size_t size_ = 0;
};

}  // namespace wardlane
