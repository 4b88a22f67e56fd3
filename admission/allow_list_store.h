#pragma once
// The entries of the list file, held for fast exact-match lookup. Only membership is observable: an
// entry matches a text when the two are the same bytes.
//
// Nearly every entry is a player id written in canonical decimal (no sign, no leading zero, at most
// 20 digits, within 64 bits). Those are kept as 64-bit numbers in an open-addressing table, about 16
// bytes an entry; any other line is kept verbatim in a small sorted vector. A text is canonical or
// not, so it is looked up in exactly one of the two.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wardlane {

// The value of `text` if it is the canonical decimal form of a 64-bit unsigned number.
bool ParseCanonicalId(std::string_view text, std::uint64_t& value) noexcept;

class AllowListStore {
 public:
  AllowListStore() noexcept = default;

  // Entries of a list file's text (already cut at 0x1A): lines end at a line feed, a carriage return
  // directly before it belongs to the line end, a last line without a line end counts, a line end at
  // the very end adds no entry, and the same text on several lines is one entry.
  static AllowListStore FromText(std::string_view text);

  bool Contains(std::string_view entry) const noexcept;
  std::size_t size() const noexcept { return id_count_ + others_.size(); }
  // Heap bytes held, for memory figures.
  std::size_t HeapBytes() const noexcept;

 private:
  void ReserveIds(std::size_t expected);
  void InsertId(std::uint64_t id) noexcept;
  bool ContainsId(std::uint64_t id) const noexcept;

  // Slot value 0 marks an empty slot; the id 0 is kept in `has_zero_` instead.
  std::unique_ptr<std::uint64_t[]> slots_;
  std::size_t mask_ = 0;  // slot count - 1; slot count is a power of two
  int shift_ = 64;
  std::size_t id_count_ = 0;
  bool has_zero_ = false;
  std::vector<std::string> others_;  // sorted, distinct
};

}  // namespace wardlane
