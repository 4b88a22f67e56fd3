#pragma once
// The entries of the list file, held for fast exact-match lookup. Only membership is observable: an
// entry matches a text when the two are the same bytes.
//
// Nearly every entry is a player id in canonical decimal (admission/list/player_id.h): those are
// kept in an IdSet, about 11 bytes an entry. Any other line is kept verbatim in VerbatimLines. A
// text is canonical or not, so it is looked up in exactly one of the two.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "admission/list/id_set.h"
#include "admission/list/list_text.h"
#include "admission/list/verbatim_lines.h"

namespace wardlane {

class AllowListStore {
 public:
  AllowListStore() noexcept = default;

  // Entries of a list file's bytes, read by the text-mode rules: 0x1A ends the text, lines end at a
  // line feed, a carriage return directly before it belongs to the line end, a last line without a
  // line end counts, a line end at the very end adds no entry, and the same text on several lines
  // is one entry. The file's `size` bytes at `data` serve as scratch space once they have been
  // read, so that a reload holds little beyond the file and the store; `notes` are their text's,
  // when noted while the file was read. Throws std::length_error for a file of more than 2^31
  // lines.
  static AllowListStore FromFile(std::unique_ptr<char[]> data, std::size_t size,
                                 std::optional<TextNotes> notes = std::nullopt);
  static AllowListStore FromText(std::string_view text);

  bool Contains(std::string_view entry) const noexcept;
  // Whether the decimal text of `id` is an entry, without the text.
  bool ContainsId(std::uint64_t id) const noexcept { return ids_.Contains(id); }
  // Starts fetching what Contains reads for the decimal text of `id`, without waiting for it: asked
  // ahead of the lookup, the memory is on its way while other work runs.
  void Prefetch(std::uint64_t id) const noexcept { ids_.Prefetch(id); }
  std::size_t size() const noexcept { return ids_.size() + others_.size(); }

  // The entries that are no id in canonical decimal (the empty entry among them): no player's id
  // text can match them. Each with the number of the first line it stands on, counted from 1.
  template <typename Visit>
  void ForEachOther(Visit&& visit) const {
    others_.ForEach(std::forward<Visit>(visit));
  }

  // What the file's bytes say about entries that match nobody.
  using Hint = TextHint;
  Hint hint() const noexcept { return hint_; }
  // Heap bytes held, for memory figures.
  std::size_t HeapBytes() const noexcept { return ids_.HeapBytes() + others_.HeapBytes(); }

 private:
  // The entries of the text `notes` describe; overwrites the file's bytes.
  static AllowListStore Build(char* data, std::size_t size, const TextNotes& notes);

  IdSet ids_;
  VerbatimLines others_;
  Hint hint_ = Hint::kNone;
};

}  // namespace wardlane
