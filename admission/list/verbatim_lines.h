#pragma once
// The list's lines that are no id in canonical form (the empty line among them), kept verbatim for
// exact lookup: no player's id text can match them, but they are entries all the same, and the
// operator commands point at them. Grouped by a hash of their bytes; the same text on several
// lines is one entry, kept with the number of the first line it stands on.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace wardlane {

class VerbatimLines {
 public:
  VerbatimLines() noexcept = default;

  class Builder;

  bool Contains(std::string_view text) const noexcept;
  std::size_t size() const noexcept { return spans_.size(); }
  // The number of the first line that is one of these entries, counted from 1; 0 when none.
  std::uint32_t FirstLine() const noexcept;
  // visit(text, number of its first line), in no particular order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const Span& span : spans_) visit(Text(span), lines_[span.index]);
  }
  std::size_t HeapBytes() const noexcept;

 private:
  struct Span {
    std::size_t offset;
    std::size_t length;
    std::uint64_t hash;   // of the bytes
    std::uint32_t index;  // among the lines in the order of the file
  };
  std::string_view Text(const Span& span) const noexcept {
    return std::string_view(bytes_.get() + span.offset, span.length);
  }

  // Every line's bytes, joined by line feeds. Not a std::string: an empty list is constant-
  // initialised, and not every standard library's string can be.
  std::unique_ptr<char[]> bytes_;
  std::size_t byte_count_ = 0;
  std::vector<Span> spans_;  // into bytes_, distinct, grouped by bucket of their hash
  std::unique_ptr<std::uint32_t[]> starts_;  // bucket b: spans_[starts_[b] .. starts_[b + 1])
  std::vector<std::uint32_t> lines_;         // line number of each line, in the file's order
  std::uint64_t seed_ = 0;
  int bucket_bits_ = 0;
};

class VerbatimLines::Builder {
 public:
  // The lines are gathered at `gather`, behind the scan that reads them there: the scan's own
  // bytes, once read, serve as the space.
  explicit Builder(char* gather) noexcept : begin_(gather), end_(gather) {}

  void Add(const char* text, std::size_t length, std::uint32_t line) {
    lines_.lines_.push_back(line);
    if (count_++ != 0) *end_++ = '\n';
    std::memmove(end_, text, length);
    end_ += length;
  }

  // The lines gathered, copied out in one exact allocation.
  VerbatimLines Finish(std::uint64_t seed) &&;

 private:
  VerbatimLines lines_;
  char* begin_;
  char* end_;
  std::size_t count_ = 0;
};

}  // namespace wardlane
