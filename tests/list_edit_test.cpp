// Edits of the list file's bytes by Wardlane.Add and Wardlane.Remove: exactly the bytes they must
// change, and a file that reads back as the list with or without the id.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admission/list/list_edit.h"
#include "testing/list_model.h"

namespace {

using wardlane::AddLine;
using wardlane::RemoveLines;

TEST(ListEdit, AddPutsOneLineAtTheEndOfTheTextAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // empty: unchanged
    std::uint32_t line;
  };
  const Case cases[] = {
      {"no file", "", "5\n", 1},
      {"LF", "1\n2\n", "1\n2\n5\n", 3},
      {"CR LF", "1\r\n2\r\n", "1\r\n2\r\n5\r\n", 3},
      {"the first line's end decides", "1\r\n2\n", "1\r\n2\n5\r\n", 3},
      {"no final line end", "1\n2", "1\n2\n5\n", 3},
      {"no final line end, CR LF", "1\r\n2", "1\r\n2\r\n5\r\n", 3},
      {"one line without an end", "1", "1\n5\n", 2},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "1\n",
       "\xEF\xBB\xBF"
       "1\n5\n",
       2},
      {"comments and blank lines", "# ours\n\n1\n", "# ours\n\n1\n5\n", 4},
      {"0x1A ends the text",
       std::string("1\n\x1A"
                   "9\n"),
       std::string("1\n5\n\x1A"
                   "9\n"),
       2},
      {"0x1A after a line without an end", "1\x1A", "1\n5\n\x1A", 2},
      {"an id after 0x1A is no line",
       std::string("1\n\x1A"
                   "5\n"),
       std::string("1\n5\n\x1A"
                   "5\n"),
       2},
      // The last line reads "2\r": a CR LF after it keeps it so; a plain line feed would not.
      {"carriage returns only", "1\r2\r", "1\r2\r\r\n5\n", 2},
      {"near misses stay", "05\n 5\n5 \n+5\n", "05\n 5\n5 \n+5\n5\n", 5},
      {"listed", "1\n5\r\n5\n", "", 2},
      {"listed on the last line", "1\n5", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The added line takes the line end of the file's first line, or LF when there is none, and
    // goes before any 0x1A.
    const auto edit = AddLine(c.file, "5");
    EXPECT_EQ(edit.changed, !c.expected.empty());
    if (edit.changed) {
      EXPECT_EQ(edit.bytes(), c.expected);
    }
    EXPECT_EQ(edit.line, c.line);
  }
}

// A line counts only if it reads exactly the id. "5\r\r\n" reads "5\r" and stays. A byte-order
// mark makes the first line read differently, so only the second "5" goes. Removing the last line
// "5" of "1\n5" leaves "1\n".
TEST(ListEdit, RemoveTakesOutEveryLineThatReadsTheIdAndNothingElse) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // when changed
    std::size_t removed;
  };
  const Case cases[] = {
      {"the only line", "5\n", "", 1},
      {"several, both line ends", "1\n5\n2\n5\r\n3", "1\n2\n3", 2},
      {"the last line, without an end", "1\n5", "1\n", 1},
      {"near misses stay", " 5\n05\n5 \n+5\n5\r\r\n", "", 0},  // the last reads "5\r"
      {"after 0x1A stays",
       std::string("5\n\x1A"
                   "5\n"),
       std::string("\x1A"
                   "5\n"),
       1},
      {"a carriage return that ends no line", "5\r", "", 0},
      {"a byte-order mark makes another line",
       "\xEF\xBB\xBF"
       "5\n5\n",
       "\xEF\xBB\xBF"
       "5\n",
       1},
      {"not listed", "1\n2\n", "", 0},
      {"no file", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto edit = RemoveLines(c.file, "5");
    EXPECT_EQ(edit.changed, c.removed != 0);
    EXPECT_EQ(edit.removed, c.removed);
    if (edit.changed) {
      EXPECT_EQ(edit.bytes(), c.expected);
    }
  }
}

// Random files of the bytes that matter: after an edit the file reads back as the list with (or
// without) the id, every other line as it was, in its order.
TEST(ListEdit, EditedFilesReadBackAsTheListWithOrWithoutTheId) {
  // '5' appears three times so the ids turn up often. CR, space, '0', 0x1A and the first
  // byte-order-mark byte make the near misses. The fixed seed makes any failure repeat.
  const char alphabet[] = {'5', '5', '5', '1', '\n', '\n', '\r', ' ', '0', '\x1A', '\xEF'};
  std::mt19937 random(7);
  const auto without = [](std::vector<std::string> lines, const std::string& id) {
    std::erase(lines, id);
    return lines;
  };
  for (int round = 0; round < 20000; ++round) {
    // Files are 0 to 11 bytes long.
    std::string file(random() % 12, ' ');
    for (char& c : file) c = alphabet[random() % sizeof alphabet];
    SCOPED_TRACE(testing::PrintToString(file));
    // "55" checks that a line reading "55" is not taken for "5", nor "5" for "55".
    for (const std::string id : {"5", "55"}) {
      const auto before = testing_support::ModelLines(file);
      const auto added = AddLine(file, id);
      const std::string after_add = added.changed ? std::string(added.bytes()) : file;
      auto expected = testing_support::ModelEntries(file);
      expected.insert(id);
      ASSERT_EQ(testing_support::ModelEntries(after_add), expected);
      ASSERT_EQ(without(testing_support::ModelLines(after_add), id), without(before, id));
      // The reported line indexes the model's lines of the edited file, counting from 1.
      ASSERT_EQ(testing_support::ModelLines(after_add)[added.line - 1], id);

      const auto removed = RemoveLines(file, id);
      const std::string after_remove = removed.changed ? std::string(removed.bytes()) : file;
      expected = testing_support::ModelEntries(file);
      expected.erase(id);
      ASSERT_EQ(testing_support::ModelEntries(after_remove), expected);
      ASSERT_EQ(testing_support::ModelLines(after_remove), without(before, id));
      // Compares everything from the first 0x1A to the end, or an empty tail when there is none.
      ASSERT_EQ(
          after_remove.substr(after_remove.find('\x1A') == std::string::npos
                                  ? after_remove.size()
                                  : after_remove.find('\x1A')),
          file.substr(file.find('\x1A') == std::string::npos ? file.size() : file.find('\x1A')))
          << "what follows 0x1A stays";
    }
  }
}

}  // namespace
