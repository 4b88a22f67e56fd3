#include "admission/list/allow_list.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "admission/list/internal/hashing.h"
#include "admission/list/line_scanner.h"
#include "admission/list/player_id.h"

namespace wardlane {
namespace {

constexpr std::size_t kMaxLines = std::size_t{1} << 31;

}  // namespace

AllowListStore AllowListStore::FromFile(std::unique_ptr<char[]> data, std::size_t size,
                                        std::optional<TextNotes> notes) {
  if (!notes) notes = TextNotes::Of(std::string_view(data.get(), size));
  return Build(data.get(), size, *notes);
}

AllowListStore AllowListStore::FromText(std::string_view text) {
  auto copy = std::make_unique_for_overwrite<char[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  return FromFile(std::move(copy), text.size(), TextNotes::Of(text));
}

AllowListStore AllowListStore::Build(char* data, std::size_t size, const TextNotes& notes) {
  AllowListStore store;
  const std::uint64_t seed = list_internal::ProcessSeed();
  const std::string_view text(data, notes.size());
  store.hint_ = HintOf(text, notes.line_feeds());
  const std::size_t lines = notes.line_feeds() + 1;  // at most
  if (lines > kMaxLines) throw std::length_error("the list has too many lines");

  // An id's line in the usual form is 18 bytes: room for as many ids as lines, but for no more than
  // one per 18 bytes, so that a file of short or repeated lines reserves about half its size at
  // most. More ids than that make room as they come.
  IdSet::Builder ids(std::min(lines, text.size() / 18 + 64), seed);
  // The other lines' distinct texts move down to the front of the file's bytes, behind the scan.
  VerbatimLines::Builder others(data, seed);
  list_internal::ScanLines(
      text, [&](std::uint64_t id) WARDLANE_LAMBDA_FORCE_INLINE { ids.Add(id); },
      [&](const char* begin, std::size_t length, std::uint32_t line) {
        others.Add(begin, length, line);
      });
  store.others_ = std::move(others).Finish(data, size);
  // The file's bytes are read through: they serve as the grouping's work area when large enough,
  // which saves touching as much fresh memory again.
  store.ids_ = std::move(ids).Finish(data, size);
  return store;
}

bool AllowListStore::Contains(std::string_view entry) const noexcept {
  if (const auto id = ParseCanonicalId(entry)) return ids_.Contains(*id);
  return others_.Contains(entry);
}

}  // namespace wardlane
