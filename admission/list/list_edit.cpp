#include "admission/list/list_edit.h"

#include <cstring>

namespace wardlane {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Calls on_line(content_begin, content_end, next_line_begin, number) for each line of `text`,
// until it returns false. `content` excludes the line end.
template <typename OnLine>
void ForEachLine(std::string_view text, OnLine&& on_line) {
  std::size_t begin = 0;
  std::uint32_t number = 0;
  while (begin < text.size()) {
    ++number;
    const void* feed = std::memchr(text.data() + begin, '\n', text.size() - begin);
    if (feed == nullptr) {
      on_line(begin, text.size(), text.size(), number);
      return;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
    const std::size_t end = at > begin && text[at - 1] == '\r' ? at - 1 : at;
    if (!on_line(begin, end, at + 1, number)) return;
    begin = at + 1;
  }
}

std::size_t TextEnd(std::string_view file) {
  const auto end = file.find('\x1a');
  return end == std::string_view::npos ? file.size() : end;
}

}  // namespace

ListEdit AddLine(std::string_view file, std::string_view text) {
  const std::string_view body = file.substr(0, TextEnd(file));
  ListEdit edit;
  std::uint32_t lines = 0;
  ForEachLine(body, [&](std::size_t begin, std::size_t end, std::size_t, std::uint32_t number) {
    lines = number;
    if (body.substr(begin, end - begin) != text) return true;
    edit.line = number;
    return false;
  });
  if (edit.line != 0) return edit;  // listed already

  const std::size_t first_feed = body.find('\n');
  const std::string_view line_end =
      first_feed != std::string_view::npos && first_feed > 0 && body[first_feed - 1] == '\r'
          ? kCrLf
          : std::string_view("\n");
  edit.changed = true;
  edit.bytes.reserve(file.size() + text.size() + 4);
  edit.bytes.append(body);
  if (!body.empty() && body.back() != '\n') {
    // The last line has no end: it gets one that keeps it as it reads. A carriage return it ends
    // in would become part of a plain line feed's end, so it gets a CR LF, whose CR is the end's.
    edit.bytes.append(body.back() == '\r' ? kCrLf : line_end);
  }
  edit.bytes.append(text);
  edit.bytes.append(line_end);
  edit.bytes.append(file.substr(body.size()));
  edit.line = lines + 1;
  return edit;
}

ListEdit RemoveLines(std::string_view file, std::string_view text) {
  const std::string_view body = file.substr(0, TextEnd(file));
  ListEdit edit;
  std::size_t kept_from = 0;  // the bytes from here to the next line taken out are kept
  ForEachLine(body, [&](std::size_t begin, std::size_t end, std::size_t next, std::uint32_t) {
    if (body.substr(begin, end - begin) != text) return true;
    if (edit.removed++ == 0) edit.bytes.reserve(file.size());
    edit.bytes.append(body.substr(kept_from, begin - kept_from));
    kept_from = next;
    return true;
  });
  if (edit.removed == 0) return edit;
  edit.changed = true;
  edit.bytes.append(file.substr(kept_from));
  return edit;
}

}  // namespace wardlane
