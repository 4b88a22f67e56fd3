// What a list costs: at rest, by its distinct entries; at its peak, by the file and the two stores.
// Counted by the allocator, not by the clock or the process's size.

#define WARDLANE_COUNT_ALLOCATIONS
#include "testing/counting_allocator.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "admission/list/allow_list.h"

namespace {

using testing_support::Heap;
using wardlane::AllowListStore;

std::string Repeated(std::string_view line, std::size_t times) {
  std::string text;
  text.reserve(line.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}

std::string DistinctIds(std::size_t count, std::uint64_t first) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += std::to_string(first + i * 7) + "\n";
  return text;
}

struct Built {
  AllowListStore store;
  std::int64_t peak_above_file = 0;  // the heap's peak while building, beyond the file's bytes
};

// Builds the store from a file read into memory, as a reload does; the file's bytes are allocated
// before the peak is taken.
Built Build(const std::string& text) {
  auto file = std::make_unique_for_overwrite<char[]>(text.size());
  std::memcpy(file.get(), text.data(), text.size());
  Heap().ResetPeak();
  const std::int64_t base = Heap().live_bytes;
  Built built{AllowListStore::FromFile(std::move(file), text.size())};
  built.peak_above_file = Heap().peak_bytes - base;
  return built;
}

TEST(ListMemory, FollowsDistinctEntries) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t entries;
    std::size_t other_bytes;  // of the distinct entries that are no id
    // While the file is read, ids reserve room for one id per 18 bytes of it: among many
    // repeated or short lines, up to about half the file's size.
    bool id_room = false;
    // Distinct ids shorter than a player's make more room as they come, each time twice as much.
    bool grown = false;
  };
  const Case cases[] = {
      {"5 MB of blank lines", Repeated("\n", 5'000'000), 1, 0},
      {"a million lines of one name", Repeated("Bob the builder\n", 1'000'000), 1, 15},
      {"blank lines with carriage returns", Repeated("\r\n", 2'000'000), 1, 0},
      {"a million distinct ids", DistinctIds(1'000'000, 76'561'197'960'265'728ULL), 1'000'000, 0},
      {"a million lines of one id", Repeated("76561198000000001\n", 1'000'000), 1, 0, true},
      {"a million lines of one short id", Repeated("7\n", 1'000'000), 1, 0, true},
      {"one id, then 5 MB of blank lines", "76561198000000001\n" + Repeated("\n", 5'000'000), 2, 0,
       true},
      {"short distinct ids", DistinctIds(300'000, 1), 300'000, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Built built = Build(c.text);
    const AllowListStore& store = built.store;
    EXPECT_EQ(store.size(), c.entries);
    const auto at_rest = static_cast<std::int64_t>(store.HeapBytes());
    EXPECT_LE(at_rest, static_cast<std::int64_t>(24 * c.entries + c.other_bytes));
    // Nothing held: the store's own count of its bytes is what the heap holds.
    const std::int64_t live = Heap().live_bytes;
    { AllowListStore released = std::move(built.store); }
    EXPECT_EQ(live - Heap().live_bytes, at_rest);
    std::int64_t room = 0;
    if (c.id_room) room += static_cast<std::int64_t>(c.text.size() * 6 / 10 + (256 << 10));
    if (c.grown) room += 2 * at_rest;
    EXPECT_LE(built.peak_above_file, at_rest + room);
  }
}

}  // namespace
