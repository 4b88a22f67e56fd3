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

AllowListStore AllowListStore::FromFile(host::FileBytes file) {
  if (!file.text) {
    const std::string_view text = host::UpToEndOfText(file.view());
    file.text = host::TextNotes{text.size(), host::CountLineFeeds(text)};
  }
  return Build(file);
}

AllowListStore AllowListStore::FromText(std::string_view text) {
  host::FileBytes copy{std::make_unique_for_overwrite<char[]>(text.size()), text.size(),
                       host::TextNotes{text.size(), host::CountLineFeeds(text)}};
  std::copy(text.begin(), text.end(), copy.data.get());
  return Build(copy);
}

bool LooksLikeUtf16(std::string_view text) noexcept {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  // Plain text in UTF-16 without a byte-order mark: every other byte of the first line is NUL (the
  // high byte of each character; a big-endian line feed leaves its NUL at the line's end). One NUL
  // among text is no sign of it.
  const std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < 2) return false;
  bool even_nul = true;
  bool odd_nul = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\0') (i % 2 == 0 ? even_nul : odd_nul) = false;
  }
  return even_nul || odd_nul;
}

AllowListStore::Hint AllowListStore::HintOf(std::string_view text,
                                            std::size_t line_feeds) noexcept {
  if (LooksLikeUtf16(text)) return Hint::kUtf16;
  if (line_feeds == 0 && text.find('\r') != std::string_view::npos) return Hint::kCarriageReturns;
  if (text.starts_with("\xEF\xBB\xBF")) return Hint::kByteOrderMark;
  return Hint::kNone;
}

AllowListStore AllowListStore::Build(host::FileBytes& file) {
  AllowListStore store;
  const std::uint64_t seed = list_internal::ProcessSeed();
  const std::string_view text(file.data.get(), file.text->size);
  store.hint_ = HintOf(text, file.text->line_feeds);
  const std::size_t lines = file.text->line_feeds + 1;  // at most
  if (lines > kMaxLines) throw std::length_error("the list has too many lines");

  // An id's line in the usual form is 18 bytes: room for as many ids as lines, but for no more than
  // one per 18 bytes, so that a file of short or repeated lines reserves about half its size at
  // most. More ids than that make room as they come.
  IdSet::Builder ids(std::min(lines, text.size() / 18 + 64), seed);
  // The other lines' distinct texts move down to the front of the file's bytes, behind the scan.
  VerbatimLines::Builder others(file.data.get(), seed);
  list_internal::ScanLines(
      text, [&](std::uint64_t id) WARDLANE_LAMBDA_FORCE_INLINE { ids.Add(id); },
      [&](const char* begin, std::size_t length, std::uint32_t line) {
        others.Add(begin, length, line);
      });
  store.others_ = std::move(others).Finish(file.data.get(), file.size);
  // The file's bytes are read through: they serve as the grouping's work area when large enough,
  // which saves touching as much fresh memory again.
  store.ids_ = std::move(ids).Finish(file.data.get(), file.size);
  return store;
}

bool AllowListStore::Contains(std::string_view entry) const noexcept {
  if (const auto id = ParseCanonicalId(entry)) return ids_.Contains(*id);
  return others_.Contains(entry);
}

}  // namespace wardlane
