#include "admission/list/list_edit.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "admission/list/line_scanner.h"
#include "admission/list/list_text.h"

namespace wardlane {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Calls on_line(begin, end, next) for each line of `body` that reads `text`: [begin, end) is the
// line without its line end, `next` where the next line begins. Looks for the text itself rather
// than going line by line, and checks that each place found is a whole line.
template <typename OnLine>
void ForEachLineReading(std::string_view body, std::string_view text, OnLine&& on_line) {
  if (text.empty()) {
    // Empty lines: found line by line, as the scan of a list finds them.
    list_internal::ForEachLine(body, [&](const char* begin, const char* end, bool fed) {
      const auto at = static_cast<std::size_t>(begin - body.data());
      const auto next = static_cast<std::size_t>(end - body.data()) + (fed ? 1 : 0);
      if (end == begin || (fed && end - begin == 1 && *begin == '\r')) on_line(at, at, next);
    });
    return;
  }
  const std::boyer_moore_horspool_searcher searcher(text.begin(), text.end());
  auto from = body.begin();
  for (;;) {
    const auto found = std::search(from, body.end(), searcher);
    if (found == body.end()) return;
    const auto begin = static_cast<std::size_t>(found - body.begin());
    const std::size_t end = begin + text.size();
    from = found + 1;
    if (begin != 0 && body[begin - 1] != '\n') continue;
    std::size_t next = 0;
    if (end == body.size()) {
      next = end;
    } else if (body[end] == '\n') {
      next = end + 1;
    } else if (body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n') {
      next = end + 2;
    } else {
      continue;
    }
    on_line(begin, end, next);
    from = body.begin() + static_cast<std::ptrdiff_t>(next);
  }
}

// The line number of the line that begins at `at`, counted from 1.
std::uint32_t LineAt(std::string_view body, std::size_t at) {
  return static_cast<std::uint32_t>(CountLineFeeds(body.substr(0, at)) + 1);
}

// The new bytes, in one allocation of the size they will have at most.
class Output {
 public:
  explicit Output(std::size_t capacity) : data_(new char[capacity == 0 ? 1 : capacity]) {}
  void Append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  std::unique_ptr<char[]> Take(std::size_t& size) {
    size = size_;
    return std::move(data_);
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace

ListEdit AddLine(std::string_view file, std::string_view text) {
  const std::string_view body = UpToEndOfText(file);
  ListEdit edit;
  ForEachLineReading(body, text, [&](std::size_t begin, std::size_t, std::size_t) {
    if (edit.line == 0) edit.line = LineAt(body, begin);
  });
  if (edit.line != 0) return edit;  // listed already

  const std::size_t first_feed = body.find('\n');
  const std::string_view line_end =
      first_feed != std::string_view::npos && first_feed > 0 && body[first_feed - 1] == '\r'
          ? kCrLf
          : std::string_view("\n");
  // The number of lines: one per line feed, and a last one without.
  std::size_t lines = CountLineFeeds(body);
  std::string_view last_end;
  if (!body.empty() && body.back() != '\n') {
    ++lines;
    // The last line has no end: it gets one that keeps it as it reads. A carriage return it ends
    // in would become part of a plain line feed's end, so it gets a CR LF, whose CR is the end's.
    last_end = body.back() == '\r' ? kCrLf : line_end;
  }
  Output out(file.size() + last_end.size() + text.size() + line_end.size());
  out.Append(body);
  out.Append(last_end);
  out.Append(text);
  out.Append(line_end);
  out.Append(file.substr(body.size()));
  edit.changed = true;
  edit.data = out.Take(edit.size);
  edit.line = static_cast<std::uint32_t>(lines + 1);
  return edit;
}

ListEdit RemoveLines(std::string_view file, std::string_view text) {
  const std::string_view body = UpToEndOfText(file);
  ListEdit edit;
  std::optional<Output> out;
  std::size_t kept_from = 0;  // the bytes from here to the next line taken out are kept
  ForEachLineReading(body, text, [&](std::size_t begin, std::size_t, std::size_t next) {
    if (!out) out.emplace(file.size());
    ++edit.removed;
    out->Append(body.substr(kept_from, begin - kept_from));
    kept_from = next;
  });
  if (edit.removed == 0) return edit;
  out->Append(file.substr(kept_from));
  edit.changed = true;
  edit.data = out->Take(edit.size);
  return edit;
}

}  // namespace wardlane
