#include "admission/list/verbatim_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "admission/list/internal/digits.h"
#include "admission/list/internal/hashing.h"

namespace wardlane {
namespace {

using list_internal::HashOf;
using list_internal::kHashMultiplier;

// A hash of a line's bytes: eight bytes a step.
std::uint64_t TextHash(std::string_view text, std::uint64_t seed) noexcept {
  std::uint64_t hash = HashOf(text.size(), seed);
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    hash = std::rotl((hash ^ list_internal::Load8(text.data() + at)) * kHashMultiplier, 29);
  }
  if (at < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at);
    hash = std::rotl((hash ^ word) * kHashMultiplier, 29);
  }
  return hash;
}

}  // namespace

VerbatimLines VerbatimLines::Builder::Finish(std::uint64_t seed) && {
  VerbatimLines& kept_lines = lines_;
  kept_lines.seed_ = seed;
  const std::size_t count = count_;
  if (count == 0) return std::move(lines_);
  const std::string_view gathered(begin_, static_cast<std::size_t>(end_ - begin_));
  kept_lines.bytes_ = std::make_unique_for_overwrite<char[]>(gathered.size());
  std::memcpy(kept_lines.bytes_.get(), gathered.data(), gathered.size());
  kept_lines.byte_count_ = gathered.size();
  const std::string_view joined(kept_lines.bytes_.get(), kept_lines.byte_count_);
  // About four lines a bucket.
  kept_lines.bucket_bits_ = std::max(1, static_cast<int>(std::bit_width(count / 4)));
  const std::size_t buckets = std::size_t{1} << kept_lines.bucket_bits_;
  kept_lines.starts_ = std::make_unique<std::uint32_t[]>(buckets + 1);
  std::uint32_t* const starts = kept_lines.starts_.get();
  const auto for_each_line = [&](auto&& on_line) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t length = std::min(joined.find('\n', offset), joined.size()) - offset;
      on_line(offset, length, TextHash(joined.substr(offset, length), seed), i);
      offset += length + 1;
    }
  };
  for_each_line([&](std::size_t, std::size_t, std::uint64_t hash, std::size_t) {
    ++starts[list_internal::Bucket(hash, seed, buckets)];
  });
  list_internal::SizesToStarts(starts, buckets);
  auto& spans = kept_lines.spans_;
  spans.resize(count);
  for_each_line([&](std::size_t offset, std::size_t length, std::uint64_t hash, std::size_t i) {
    spans[starts[list_internal::Bucket(hash, seed, buckets)]++] =
        Span{offset, length, hash, static_cast<std::uint32_t>(i)};
  });
  // Now starts[b] is where bucket b ends. The same text on several lines is one entry, kept where
  // it first appears: each bucket is in the order of the lines.
  std::uint32_t kept = 0;
  std::uint32_t from = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    const std::uint32_t to = starts[bucket];
    const std::uint32_t first = kept;
    starts[bucket] = first;
    for (std::uint32_t i = from; i < to; ++i) {
      const Span span = spans[i];
      const auto same = [&](const Span& kept_span) {
        return kept_span.hash == span.hash && kept_lines.Text(kept_span) == kept_lines.Text(span);
      };
      if (std::none_of(spans.begin() + first, spans.begin() + kept, same)) spans[kept++] = span;
    }
    from = to;
  }
  starts[buckets] = kept;
  spans.resize(kept);
  return std::move(lines_);
}

bool VerbatimLines::Contains(std::string_view text) const noexcept {
  if (starts_ == nullptr) return false;
  const std::uint64_t hash = TextHash(text, seed_);
  const std::size_t bucket = list_internal::Bucket(hash, seed_, std::size_t{1} << bucket_bits_);
  const auto begin = spans_.begin() + starts_[bucket];
  const auto end = spans_.begin() + starts_[bucket + 1];
  return std::any_of(begin, end,
                     [&](const Span& span) { return span.hash == hash && Text(span) == text; });
}

std::uint32_t VerbatimLines::FirstLine() const noexcept {
  // The first line of all is the first line of some entry.
  return lines_.empty() ? 0 : lines_.front();
}

std::size_t VerbatimLines::HeapBytes() const noexcept {
  std::size_t bytes =
      spans_.capacity() * sizeof(Span) + lines_.capacity() * sizeof(std::uint32_t) + byte_count_;
  if (starts_ != nullptr) bytes += ((std::size_t{1} << bucket_bits_) + 1) * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace wardlane
