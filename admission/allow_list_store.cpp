#include "admission/allow_list_store.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace wardlane {
namespace {

constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;

std::size_t CountLines(std::string_view text) noexcept {
  std::size_t lines = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    ++lines;
    if (found == nullptr) break;
    at = static_cast<const char*>(found) + 1;
  }
  return lines;
}

}  // namespace

bool ParseCanonicalId(std::string_view text, std::uint64_t& value) noexcept {
  if (text.empty() || text.size() > 20) return false;
  if (text[0] == '0') {
    value = 0;
    return text.size() == 1;
  }
  std::uint64_t result = 0;
  for (const char c : text) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (digit > 9) return false;
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

AllowListStore AllowListStore::FromText(std::string_view text) {
  AllowListStore store;
  store.ReserveIds(CountLines(text));

  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const char* line_end = static_cast<const char*>(
        std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* next = line_end == nullptr ? end : line_end + 1;
    if (line_end == nullptr) {
      line_end = end;  // a last line without a line end keeps any carriage return it has
    } else if (line_end > at && line_end[-1] == '\r') {
      --line_end;
    }
    const std::string_view line(at, static_cast<std::size_t>(line_end - at));
    std::uint64_t id = 0;
    if (ParseCanonicalId(line, id)) {
      store.InsertId(id);
    } else {
      store.others_.emplace_back(line);
    }
    at = next;
  }

  std::sort(store.others_.begin(), store.others_.end());
  store.others_.erase(std::unique(store.others_.begin(), store.others_.end()),
                      store.others_.end());
  store.others_.shrink_to_fit();
  return store;
}

void AllowListStore::ReserveIds(std::size_t expected) {
  // At most three quarters full, so a probe run stays short.
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(expected + expected / 3 + 1, 8));
  slots_ = std::make_unique<std::uint64_t[]>(wanted);
  mask_ = wanted - 1;
  shift_ = 64 - std::countr_zero(wanted);
}

void AllowListStore::InsertId(std::uint64_t id) noexcept {
  if (id == 0) {
    id_count_ += has_zero_ ? 0 : 1;
    has_zero_ = true;
    return;
  }
  for (std::size_t slot = (id * kHashMultiplier) >> shift_;; slot = (slot + 1) & mask_) {
    if (slots_[slot] == id) return;
    if (slots_[slot] == 0) {
      slots_[slot] = id;
      ++id_count_;
      return;
    }
  }
}

bool AllowListStore::ContainsId(std::uint64_t id) const noexcept {
  if (id == 0) return has_zero_;
  if (slots_ == nullptr) return false;
  for (std::size_t slot = (id * kHashMultiplier) >> shift_;; slot = (slot + 1) & mask_) {
    if (slots_[slot] == id) return true;
    if (slots_[slot] == 0) return false;
  }
}

bool AllowListStore::Contains(std::string_view entry) const noexcept {
  std::uint64_t id = 0;
  if (ParseCanonicalId(entry, id)) return ContainsId(id);
  return std::binary_search(others_.begin(), others_.end(), entry,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

std::size_t AllowListStore::HeapBytes() const noexcept {
  std::size_t bytes = slots_ == nullptr ? 0 : (mask_ + 1) * sizeof(std::uint64_t);
  bytes += others_.capacity() * sizeof(std::string);
  for (const auto& entry : others_) {
    if (entry.capacity() > std::string().capacity()) bytes += entry.capacity() + 1;
  }
  return bytes;
}

}  // namespace wardlane
