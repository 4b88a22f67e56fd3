#pragma once
// The list's lines that are no id in canonical form (the empty line among them), kept verbatim for
// exact lookup: no player's id text can match them, but they are entries all the same, and the
// operator commands point at them. Grouped by a hash of their bytes; the same text on several
// lines is one entry, kept with the number of the first line it stands on. What is held follows
// the distinct texts: a million blank or repeated lines cost one entry.

#include <cstddef>
#include <cstdint>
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
  // visit(text, number of its first line), in no particular order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const Span& span : spans_) visit(Text(span), span.line);
  }
  std::size_t HeapBytes() const noexcept;

 private:
  struct Span {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t line;  // the first it stands on
  };
  std::string_view Text(const Span& span) const noexcept {
    return std::string_view(bytes_.get() + span.offset, span.length);
  }

  std::unique_ptr<char[]> bytes_;  // the distinct texts, one after another
  std::size_t byte_count_ = 0;
  std::vector<Span> spans_;                  // into bytes_, grouped by bucket of their hash
  std::unique_ptr<std::uint32_t[]> starts_;  // bucket b: spans_[starts_[b] .. starts_[b + 1])
  std::uint64_t seed_ = 0;
  int bucket_bits_ = 0;
};

class VerbatimLines::Builder {
 public:
  // The distinct texts are gathered at `gather`, behind the scan that reads them there: the scan's
  // own bytes, once read, serve as the space. A repeat is found as it comes, so it takes no room.
  Builder(char* gather, std::uint64_t seed) noexcept : gather_(gather), seed_(seed) {}

  // Throws std::length_error when the distinct texts come to 4 GiB.
  void Add(const char* text, std::size_t length, std::uint32_t line);

  // The texts gathered, copied out in exact allocations. `scratch`, `scratch_bytes` of memory that
  // is free to overwrite (the gathering space among it), serves as the work area when large enough.
  VerbatimLines Finish(void* scratch, std::size_t scratch_bytes) &&;

 private:
  std::string_view Text(const Span& entry) const noexcept {  // while its offset is at gather_
    return std::string_view(gather_ + entry.offset, entry.length);
  }
  void Append(const char* text, std::size_t length, std::uint32_t line);
  void Grow();

  char* gather_;
  std::size_t gathered_bytes_ = 0;
  std::uint64_t seed_;
  // In the order they first appear; they become the spans of the entries, in place, so that
  // building holds little beyond what the entries keep.
  std::vector<Span> entries_;
  // Open addressing over entries_, at most half full. A slot holds index + 1 in its low bits, below
  // the table's size, and the top bits of the text's hash above them, so that a probe reads a
  // text only when those agree; 0 when free.
  std::unique_ptr<std::uint32_t[]> table_;
  std::size_t table_size_ = 0;
};

}  // namespace wardlane
