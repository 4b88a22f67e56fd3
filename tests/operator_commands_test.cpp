// "Wardlane.Check", "Wardlane.ReloadList" and "Wardlane.Refused" as an operator meets them: the
// plug-in loaded by the stand-in host, each command given on the console and over RCON.

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "tests/plugin_fixture.h"

namespace {

using testing_support::kConfigFile;
using testing_support::kListFile;

using testing_support::kListed;
using testing_support::kOperator;
using testing_support::kStranger;

// Tests the plug-in's operator commands as an operator uses them, by starting the server through
// PluginFixture, writing the list and config files into the fixture's folder, and giving each
// command on the console and over RCON. The helpers Console, Rcon and One turn a command's result
// into values that compare directly: chat lines with a coarse colour, the single RCON reply, or
// one line checked to read the same both ways. A test must start the server first, with
// StartWithList or Start, because every helper goes through server_. TearDown then expects nothing
// still live in the game's allocator.
enum class Colour { kGreen, kRed, kWhite, kOther };

// Compares floats exactly, so any other shade or alpha gives kOther and a test expecting green,
// red or white fails on it.
Colour ColourOf(const ChatColor& c) {
  if (c.r == 0.0f && c.g == 1.0f && c.b == 0.0f && c.a == 1.0f) return Colour::kGreen;
  if (c.r == 1.0f && c.g == 0.0f && c.b == 0.0f && c.a == 1.0f) return Colour::kRed;
  if (c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f) return Colour::kWhite;
  return Colour::kOther;
}

// Pairs reply text with its colour so a whole vector of console replies can be checked against an
// expected vector with one EXPECT_EQ.
struct Line {
  std::string text;
  Colour colour;
  bool operator==(const Line&) const = default;
};

// Lets gtest print a Line in failure messages, the colour as its enum value (0 green, 1 red, 2
// white, 3 other); nothing here calls it directly.
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << "[" << static_cast<int>(line.colour) << "] " << line.text;
}

// "MM/DD/YY HH:MM", "MM/DD/YY HH:MM:SS"
const std::string kMinute = R"(\d\d/\d\d/\d\d \d\d:\d\d)";
// Used where a reply names the exact second of the next reload, not just the minute.
const std::string kSecondPattern = kMinute + ":\\d\\d";

// Each test starts the server itself; server_ stays null until then, which TearDown checks before
// touching it.
class OperatorCommandsTest : public testing_support::PluginFixture {
 protected:
  // Written before any start, so every test reloads at most every 60 s unless it rewrites the
  // config itself.
  void SetUp() override { dir_.Write(kConfigFile, R"({"Interval": 60})"); }
  // Runs after each test whose server was made, and expects the game's allocator to hold no live
  // entry at that point.
  void TearDown() override {
    if (server_ != nullptr) {
      EXPECT_TRUE(server_->game().allocator.live.empty());
    }
  }

  // A failed ASSERT here ends only this helper, not the calling test, so a test can go on against
  // a server that never started. InitWorld runs the world start-up, which takes the first reload,
  // so afterwards the next reload is an interval away.
  void StartWithList(const std::string& list) {
    dir_.Write(kListFile, list);
    ASSERT_TRUE(Start().started);
    server_->InitWorld();
  }

  // The command on the console, as chat lines to the operator.
  std::vector<Line> Console(const std::string& command) {
    // Every command runs as kOperator, the player whose chat is collected below.
    const auto result = server_->Console(kOperator, command);
    EXPECT_TRUE(result.handled) << command;
    std::vector<Line> lines;
    for (const auto& chat : result.chat) {
      // Any chat line sent to another player fails the test, even if its text is right.
      EXPECT_EQ(chat.player, kOperator);
      lines.push_back({chat.text, ColourOf(chat.color)});
    }
    return lines;
  }

  // The command over RCON: exactly one reply to the request.
  std::string Rcon(const std::string& command) {
    // 77 is an arbitrary request id; the reply must echo it, and its type must be 0.
    const auto result = server_->Rcon(command, 77);
    EXPECT_TRUE(result.handled) << command;
    // Returning an empty string makes the caller's comparison fail as well, instead of reading a
    // reply that is not there.
    if (result.replies.size() != 1) {
      ADD_FAILURE() << "replies: " << result.replies.size();
      return "";
    }
    EXPECT_EQ(result.replies[0].request_id, 77);
    EXPECT_EQ(result.replies[0].type, 0);
    return result.replies[0].text;
  }

  // A command whose reply is one line, given both ways: the same text on both, in `colour` on the
  // console.
  std::string One(const std::string& command, Colour colour) {
    // The command runs twice, once per path, so anything it does to files or logs happens twice.
    const auto console = Console(command);
    EXPECT_EQ(console.size(), 1u) << command;
    // Stops before indexing when the console gave no line or several.
    if (console.size() != 1) return "";
    EXPECT_EQ(console[0].colour, colour) << console[0].text;
    // RCON must give the same text the console showed; both carry bytes above 0x7F as "?", as
    // ReloadListSaysWhatItFound shows.
    EXPECT_EQ(Rcon(command), console[0].text);
    return console[0].text;
  }
};

// All six commands must be registered under both the console and RCON.
TEST_F(OperatorCommandsTest, CommandsAreRegisteredOnBothSides) {
  StartWithList("");
  for (const char* name : {"Wardlane.Check", "Wardlane.ReloadList", "Wardlane.Refused",
                           "Wardlane.Add", "Wardlane.Remove", "Wardlane.Status"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(server_->framework().HasConsoleCommand(name));
    EXPECT_TRUE(server_->framework().HasRconCommand(name));
  }
}

// The reasons take a set order: a listed player is reported as listed until it also holds
// Wardlane.Allow, and then the grant is named instead.
TEST_F(OperatorCommandsTest, CheckSaysWhatAdmitsAPlayer) {
  StartWithList(std::to_string(kListed) + "\n");
  const std::string listed = std::to_string(kListed);
  EXPECT_EQ(One("Wardlane.Check " + listed, Colour::kGreen),
            listed + ": admitted: listed in PlayersWardlaneList.txt");

  server_->SetPlayerPermission(kListed, "Wardlane.Allow", true);
  EXPECT_EQ(One("Wardlane.Check " + listed, Colour::kGreen),
            listed + ": admitted: player holds Wardlane.Allow");

  server_->SetGroupPermission("Guest", "Wardlane.Allow", true);
  // Two blanks and a tab before the id, "00" in front of it and a blank after it still parse as
  // kStranger, who is admitted only through the Guest group's grant.
  EXPECT_EQ(One("Wardlane.Check  \t00" + std::to_string(kStranger) + " ", Colour::kGreen),
            std::to_string(kStranger) + ": admitted: group Guest holds Wardlane.Allow")
      << "blanks around the id and leading zeros are accepted";
}

// The entry count is pluralised from the count ("2 entries", "1 entry"), and the read time has
// minute precision.
TEST_F(OperatorCommandsTest, CheckRefusalSaysHowManyEntriesAndWhenRead) {
  StartWithList("1\n2\n");
  const std::regex refused(R"(5: refused: no grant and not listed \(2 entries, read )" + kMinute +
                           R"(\))");
  const std::string text = One("Wardlane.Check 5", Colour::kRed);
  EXPECT_TRUE(std::regex_match(text, refused)) << text;

  // Rewriting the file alone changes nothing until the reload picks it up and the count drops to
  // one.
  dir_.Write(kListFile, "1\n");
  One("Wardlane.ReloadList", Colour::kGreen);
  const std::string one = One("Wardlane.Check 5", Colour::kRed);
  EXPECT_TRUE(std::regex_match(
      one,
      std::regex(R"(5: refused: no grant and not listed \(1 entry, read )" + kMinute + R"(\))")))
      << one;
}

// What else a refusal says: that no grant was asked when Permissions is absent, and that the file
// the list was read from has gone.
TEST_F(OperatorCommandsTest, CheckSaysWhatItCouldNotAskOrFind) {
  dir_.Write(kListFile, "1\n");
  // Without the Permissions plug-in the refusal says that grants were not checked rather than that
  // there was none.
  ASSERT_TRUE(Start(/*with_permissions=*/false).started);
  server_->InitWorld();
  const std::string stranger = std::to_string(kStranger);
  const std::string text = One("Wardlane.Check " + stranger, Colour::kRed);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(stranger +
                       R"(: refused: grants not checked \(Permissions plug-in not found\) and )"
                       R"(not listed \(1 entry, read )" +
                       kMinute + R"(\))")))
      << text;

  // No reload is asked for: Check itself notices that the file has gone and names the time of the
  // list still in force.
  dir_.Remove(kListFile);
  const std::string gone = One("Wardlane.Check " + stranger, Colour::kRed);
  EXPECT_TRUE(std::regex_match(
      gone, std::regex(".*; the file is gone; the list read at " + kMinute + " stays in force")))
      << gone;
}

// Check decides on the list held now: a reload that is due stays due, and the file is not read.
// Check answers what the next join would do: a reload that is due runs first, exactly as the join
// would run it, and a file changed since its read is pointed out.
TEST_F(OperatorCommandsTest, CheckAnswersAsTheNextJoinWould) {
  dir_.Write(kListFile, std::to_string(kListed) + "\n");
  // Without InitWorld the first reload is still due, so this Check takes it and logs exactly one
  // load line.
  ASSERT_TRUE(Start().started);  // no world start-up: the first reload is due
  const std::string check = "Wardlane.Check " + std::to_string(kListed);
  EXPECT_EQ(
      Console(check),
      (std::vector<Line>{{std::to_string(kListed) + ": admitted: listed in PlayersWardlaneList.txt",
                          Colour::kGreen}}));
  // LoadedLines counts the fixture's log lines for list loads; one means the Check's reload was
  // the only read.
  EXPECT_EQ(LoadedLines().size(), 1u) << "the reload's own log line";
  EXPECT_TRUE(server_->Join(kListed));
  // The join after the Check does not read again, because the Check's reload set the next one an
  // interval away.
  EXPECT_EQ(LoadedLines().size(), 1u) << "the join finds the next reload an interval away";

  // A new list saved by rename: the reload at the next interval takes it.
  const std::string saved = ListPath() + ".new";
  {
    // Written beside the list and renamed over it, so the list is replaced whole and the Check
    // below must see a file newer than its read.
    std::ofstream out(saved, std::ios::binary);
    out << std::to_string(kStranger) << "\n";
  }
  std::filesystem::rename(saved, ListPath());
  const std::string note = "; the file has changed since it was read: the reload at " +
                           kSecondPattern + " takes it \\(or Wardlane.ReloadList now\\)";
  // The old list still decides: kListed stays admitted and kStranger stays refused, each reply
  // ending in the same note with the second of the next reload.
  EXPECT_TRUE(std::regex_match(One(check, Colour::kGreen),
                               std::regex(std::to_string(kListed) +
                                          ": admitted: listed in PlayersWardlaneList.txt" + note)));
  EXPECT_TRUE(std::regex_match(
      One("Wardlane.Check " + std::to_string(kStranger), Colour::kRed),
      std::regex(std::to_string(kStranger) +
                 ": refused: no grant and not listed \\(1 entry, read " + kMinute + "\\)" + note)));
  // After an explicit reload the new list is in force, so kListed is refused and the note
  // disappears.
  One("Wardlane.ReloadList", Colour::kGreen);
  EXPECT_EQ(One(check, Colour::kRed).find("changed"), std::string::npos);
}

// Each case checks only the text after the first ')', the one closing "(N entries, read ...)";
// none of the quoted lines holds a ')'.
TEST_F(OperatorCommandsTest, CheckPointsAtTheLineThatAlmostMatches) {
  struct Case {
    const char* name;
    std::string list;
    std::string reason;  // empty: no line is named
  };
  // A line that holds 123 with something around it is quoted, with tabs and carriage returns
  // escaped, and cut at 80 characters with "...". "123\r\r\n" ends at "\r\n", so one "\r" stays in
  // the line. A match inside other digits, as in "91234", or split by a blank, as in "1 23", names
  // no line; neither does another id such as "124" or "1230".
  const Case cases[] = {
      {"blank before", "1\n 123\n", R"(; line 2 reads " 123" and matches no player)"},
      {"blank after", "123 \n", R"(; line 1 reads "123 " and matches no player)"},
      {"tabs around", "\t123\t\n", R"(; line 1 reads "\t123\t" and matches no player)"},
      {"carriage return left in it", "1\n123\r\r\n",
       R"(; line 2 reads "123\r" and matches no player)"},
      {"leading zeros", "00123\n", R"(; line 1 reads "00123" and matches no player)"},
      {"plus sign", "+123\n", R"(; line 1 reads "+123" and matches no player)"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "123\n",
       R"(; line 1 reads "???123" and matches no player)"},
      {"the first of several, by number", "1\n+0123\n 123\n+0123\n",
       R"(; line 2 reads "+0123" and matches no player)"},
      {"a comment after it", "123 # Bob\n", R"(; line 1 reads "123 # Bob" and matches no player)"},
      {"a name after a comma", "123,Bob\n", R"(; line 1 reads "123,Bob" and matches no player)"},
      {"a profile address", "https://example.invalid/profiles/123\n",
       R"(; line 1 reads "https://example.invalid/profiles/123" and matches no player)"},
      {"quoted text is cut", std::string(90, 'x') + " 123\n",
       "; line 1 reads \"" + std::string(80, 'x') + "...\" and matches no player"},
      {"another id", "124 \n1230\n", ""},
      {"inside other digits", "91234\n1 23\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each restart keeps the log lines of one case apart from the next.
    sink_ = std::make_shared<testing_support::TestSink>();
    StartWithList(c.list);
    const std::string text = One("Wardlane.Check 123", Colour::kRed);
    const auto parenthesis = text.find(')');
    ASSERT_NE(parenthesis, std::string::npos) << text;
    EXPECT_EQ(text.substr(parenthesis + 1), c.reason);
  }
}

// A command longer than any of ours is not cut short, which could make an id of what follows.
TEST_F(OperatorCommandsTest, AnOverlongCommandIsAUsageError) {
  StartWithList("5\n");
  // The line has the command, blanks up to 240 characters, "5" at index 240, more blanks to 256
  // characters and "x" at index 256, 257 characters in all. Cut at 256 characters it would parse
  // as a valid id, so the whole line has to be taken and refused as a usage error.
  for (const char* command : {"Wardlane.Check", "Wardlane.Add", "Wardlane.Remove"}) {
    SCOPED_TRACE(command);
    // Cut at 256 characters this would read "... 5".
    std::string line = std::string(command) + std::string(240 - std::strlen(command), ' ') + "5";
    line += std::string(256 - line.size(), ' ') + "x";
    const std::string usage = std::string("usage: ") + command + " <player id>";
    EXPECT_EQ(Console(line), (std::vector<Line>{{usage, Colour::kRed}}));
    EXPECT_EQ(Rcon(line), usage);
  }
  // 16 characters of command plus 200 blanks stay within the limit, so the trailing blanks are
  // ignored and the id is checked.
  EXPECT_EQ(Rcon("Wardlane.Check 5" + std::string(200, ' ')),
            "5: admitted: listed in PlayersWardlaneList.txt")
      << "blanks within the limit are fine";
}

TEST_F(OperatorCommandsTest, CheckWithoutAUsableIdShowsTheUsage) {
  StartWithList("");
  // Refused: no id, blanks only, a sign, a trailing letter, two ids, braces, 2^64 (one past the
  // largest 64-bit value), and an id of 21 digits even though its value is 1.
  for (const char* command :
       {"Wardlane.Check", "Wardlane.Check   ", "Wardlane.Check +5", "Wardlane.Check -5",
        "Wardlane.Check 5x", "Wardlane.Check 12 34", "Wardlane.Check {}",
        "Wardlane.Check 18446744073709551616", "Wardlane.Check 000000000000000000001"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(One(command, Colour::kRed), "usage: Wardlane.Check <player id>");
  }
  // 2^64-1 is the largest id taken; its 20 digits plus ": refused:" make the 30 characters
  // compared.
  EXPECT_EQ(One("Wardlane.Check 18446744073709551615", Colour::kRed).substr(0, 30),
            "18446744073709551615: refused:");
  // 20 digits with leading zeros are taken and read as 1, so the limit is on the count of digits,
  // not only on the value.
  EXPECT_EQ(One("Wardlane.Check 00000000000000000001", Colour::kRed).substr(0, 11), "1: refused:");
}

TEST_F(OperatorCommandsTest, ReloadListSaysWhatItFound) {
  struct Case {
    const char* name;
    std::string list;
    std::string reply;
  };
  const Case cases[] = {
      {"ids only", "1\n2\n2\n", "Loaded 2 entries from PlayersWardlaneList.txt"},
      {"one entry", "7", "Loaded 1 entry from PlayersWardlaneList.txt"},
      {"empty", "", "Loaded 0 entries from PlayersWardlaneList.txt"},
      // The empty line is an entry, but harms no one: it is not counted among those matching
      // nobody, and the first of them is quoted.
      {"lines that match nobody", "1\n\n 2\n3\n 2\n",
       "Loaded 4 entries from PlayersWardlaneList.txt; 1 matches no player (first: line 3, \" "
       "2\")"},
      {"two that match nobody", "x\t\n1\n\r\r\n",
       "Loaded 3 entries from PlayersWardlaneList.txt; 2 match no player (first: line 1, "
       "\"x\\t\")"},
      {"a long line, cut", "1\n" + std::string(100, 'a') + "\n",
       "Loaded 2 entries from PlayersWardlaneList.txt; 1 matches no player (first: line 2, \"" +
           std::string(80, 'a') + "...\")"},
      {"UTF-16 with its mark",
       std::string("\xFF\xFE"
                   "1\0\n\0",
                   6),
       "Loaded 2 entries from PlayersWardlaneList.txt; 2 match no player (first: line 1, "
       "\"\xFF\xFE"
       "1\\0\"); the file is saved as UTF-16: save it as UTF-8 or ANSI"},
      {"carriage returns only", "1\r2\r3\r",
       "Loaded 1 entry from PlayersWardlaneList.txt; 1 matches no player (first: line 1, "
       "\"1\\r2\\r3\\r\"); its lines end in carriage returns only"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "1\n2\n",
       "Loaded 2 entries from PlayersWardlaneList.txt; 1 matches no player (first: line 1, "
       "\"\xEF\xBB\xBF"
       "1\"); it starts with a byte-order mark, which becomes part of line 1"},
  };
  // The server starts once, and each case only rewrites the file and reloads it.
  StartWithList("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write(kListFile, c.list);
    const auto console = Console("Wardlane.ReloadList");
    ASSERT_EQ(console.size(), 1u);
    // Chat is the game's 16-bit text: bytes past 0x7F arrive as "?".
    std::string masked = c.reply;
    // Every byte above 0x7F becomes "?" on both paths, but the log check below uses the unmasked
    // reply, so the log keeps the original bytes.
    for (char& ch : masked) {
      if (static_cast<unsigned char>(ch) > 0x7F) ch = '?';
    }
    EXPECT_EQ(console[0], (Line{masked, Colour::kGreen}));
    EXPECT_EQ(Rcon("Wardlane.ReloadList"), masked);
    // The same words in the log, for every list taken.
    const auto loaded = LoadedLines();
    ASSERT_FALSE(loaded.empty());
    EXPECT_NE(loaded.back().find("[info] " + c.reply), std::string::npos) << loaded.back();
  }
}

TEST_F(OperatorCommandsTest, ReloadListReadsNowAndKeepsTheListOnFailure) {
  StartWithList(std::to_string(kListed) + "\n");
  dir_.Write(kListFile, std::to_string(kStranger) + "\n");
  // The rewritten file is not read yet: with a 60 s interval the next reload is not due.
  EXPECT_FALSE(server_->Join(kStranger)) << "not due for a minute";
  One("Wardlane.ReloadList", Colour::kGreen);
  // ReloadList reads the file at once, so the new list decides the very next join and kListed is
  // refused.
  EXPECT_TRUE(server_->Join(kStranger)) << "read at once";
  EXPECT_FALSE(server_->Join(kListed));

  dir_.Remove(kListFile);
  // A failed reload names the full path it looked at and keeps the list in force, so kStranger is
  // still admitted.
  const std::string not_found = One("Wardlane.ReloadList", Colour::kRed);
  EXPECT_EQ(not_found,
            "PlayersWardlaneList.txt not found here: " + ListPath() + "; keeping 1 entry");
  EXPECT_TRUE(server_->Join(kStranger));
  // The reload logged what a reload logs, once for each of the two commands above.
  std::size_t logged = 0;
  // One ran ReloadList twice, on the console and over RCON, so the not-found line must be in the
  // log exactly twice, each ending in a blank and "\r\n".
  for (const auto& line : sink_->lines()) {
    logged += line.find("[Vudedoduz][info] PlayersWardlaneList.txt not found here: " + ListPath() +
                        " \r\n") != std::string::npos;
  }
  EXPECT_EQ(logged, 2u);
}

// Braces in a folder name must reach the reply as they are, not be read as a placeholder by
// whatever formats the message.
TEST_F(OperatorCommandsTest, TextFromFilesAndFoldersKeepsItsBraces) {
  // A server folder whose name holds braces (and, where file names are bytes, a byte above 0x7F):
  // the not-found reply carries it as it is, the high byte as "?".
#if defined(_WIN32)
  const std::string name = "srv{0}";
  const std::string shown = name;
#else
  const std::string name = "srv{0}\xC3\xA9";
  const std::string shown = "srv{0}??";
#endif
  const auto folder = dir_.path() / name;
  // The config goes into the new folder, the server's own, and no list is written there, so the
  // reload finds no file and keeps 0 entries.
  dir_.Write(name + "/" + kConfigFile, R"({"Interval": 60})");
  // The server is built directly from Options rather than through Start, so its folder can be this
  // subfolder.
  server_ = std::make_unique<standin::Server>(
      standin::Server::Options{.dir = folder.string(),
                               .plugin_path = WARDLANE_PLUGIN_PATH,
                               .permissions_path = WARDLANE_PERMISSIONS_PATH,
                               .sinks = {sink_}});
  // No InitWorld: the ReloadList reply alone is checked.
  ASSERT_TRUE(server_->Start().started);
  const std::string expected =
      "PlayersWardlaneList.txt not found here: " + (dir_.path() / shown).string() +
      "/PlayersWardlaneList.txt; keeping 0 entries";
  EXPECT_EQ(One("Wardlane.ReloadList", Colour::kRed), expected);
}

TEST_F(OperatorCommandsTest, RefusedListsTheLatestRefusalsNewestFirst) {
  StartWithList(std::to_string(kListed) + "\n");
  // Before any refusal the reply is a single white line.
  EXPECT_EQ(Console("Wardlane.Refused"),
            (std::vector<Line>{{"nobody has been refused", Colour::kWhite}}));
  EXPECT_EQ(Rcon("Wardlane.Refused"), "nobody has been refused");

  EXPECT_TRUE(server_->Join(kListed));
  // kListed is admitted and so never recorded; ids 1 to 40 are then refused once each, and 20
  // twice more.
  for (std::uint64_t id = 1; id <= 40; ++id) EXPECT_FALSE(server_->Join(id));
  EXPECT_FALSE(server_->Join(20));
  EXPECT_FALSE(server_->Join(20));

  const auto lines = Console("Wardlane.Refused");
  // By recency the ids run 20 (refused last), then 40 down to 21, then 19 down to 9. That makes 1
  // + 20 + 11 = 32 lines, and ids 1 to 8 drop out.
  ASSERT_EQ(lines.size(), 32u) << "the 32 most recent distinct ids";
  const std::regex form(R"((\d+): last refused )" + kMinute + R"(, attempts: (\d+))");
  std::vector<std::string> ids;
  std::string joined;
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line.text, match, form)) << line.text;
    EXPECT_EQ(line.colour, Colour::kWhite);
    ids.push_back(match[1]);
    // Refusing an id again moves it to the front and adds to its count, so 20 shows 3 attempts and
    // every other id shows 1.
    EXPECT_EQ(match[2], match[1] == "20" ? "3" : "1") << line.text;
    joined += (joined.empty() ? "" : "\n") + line.text;
  }
  EXPECT_EQ(ids.front(), "20");
  EXPECT_EQ(ids[1], "40");
  EXPECT_EQ(ids.back(), "9") << "ids 1 to 8 were pushed out";
  // RCON gives the same lines in one reply, joined by "\n".
  EXPECT_EQ(Rcon("Wardlane.Refused"), joined);
}

TEST_F(OperatorCommandsTest, NoReplyForAConsoleWithoutPlayer) {
  StartWithList("1\n");
  for (const char* command : {"Wardlane.Check 1", "Wardlane.ReloadList", "Wardlane.Refused"}) {
    SCOPED_TRACE(command);
    // With no player behind the console the command is still handled, but there is no one to send
    // chat to.
    const auto result = server_->Console(std::nullopt, command);
    EXPECT_TRUE(result.handled);
    EXPECT_TRUE(result.chat.empty());
  }
}

// --- Wardlane.Add and Wardlane.Remove ---

TEST_F(OperatorCommandsTest, AddAndRemoveOnTheConsoleAndOverRcon) {
  // The file holds a comment line and ends its lines in "\r\n"; both shape the Add below.
  StartWithList("# ours\r\n" + std::to_string(kListed) + "\r\n");
  const std::string stranger = std::to_string(kStranger);
  const std::string listed = std::to_string(kListed);
  EXPECT_FALSE(server_->Join(kStranger));

  EXPECT_EQ(Console("Wardlane.Add 00" + stranger),
            (std::vector<Line>{{stranger + ": added to PlayersWardlaneList.txt (line 3); 3 entries",
                                Colour::kGreen}}));
  EXPECT_TRUE(server_->Join(kStranger)) << "the list in force follows at once";
  // Adding an id already there changes nothing; on the console that reply is white, not green.
  EXPECT_EQ(Rcon("Wardlane.Add " + stranger), stranger + ": already listed (line 3)");
  EXPECT_EQ(Console("Wardlane.Add " + stranger),
            (std::vector<Line>{{stranger + ": already listed (line 3)", Colour::kWhite}}));
  // The added line ends in "\r\n" like the lines already in the file.
  EXPECT_EQ(testing_support::FileText(ListPath()),
            "# ours\r\n" + listed + "\r\n" + stranger + "\r\n");

  // The reply counts the lines removed and the entries left, and the removal takes effect on the
  // next join.
  EXPECT_EQ(Rcon("Wardlane.Remove " + listed),
            listed + ": removed from PlayersWardlaneList.txt (1 line); 2 entries");
  EXPECT_FALSE(server_->Join(kListed));
  EXPECT_EQ(
      Console("Wardlane.Remove " + listed),
      (std::vector<Line>{{listed + ": not listed in PlayersWardlaneList.txt", Colour::kWhite}}));

  server_->SetPlayerPermission(kStranger, "Wardlane.Allow", true);
  // A removal that still leaves the player admitted says why, and stays green.
  EXPECT_EQ(
      Console("Wardlane.Remove " + stranger),
      (std::vector<Line>{{stranger + ": removed from PlayersWardlaneList.txt (1 line); 1 entry; "
                                     "still admitted: player holds Wardlane.Allow",
                          Colour::kGreen}}));
  server_->SetGroupPermission("Guest", "Wardlane.Allow", true);
  EXPECT_EQ(Rcon("Wardlane.Remove " + stranger),
            stranger +
                ": not listed in PlayersWardlaneList.txt; still admitted: group Guest "
                "holds Wardlane.Allow");
  // Only the comment line is left: both ids have been removed.
  EXPECT_EQ(testing_support::FileText(ListPath()), "# ours\r\n");

  for (const char* command : {"Wardlane.Add", "Wardlane.Remove"}) {
    // Refused: no argument, a non-digit, a negative number, 20 nines (above the largest 64-bit
    // value) and two ids.
    for (const std::string argument : {"", " x", " -1", " 99999999999999999999", " 1 2"}) {
      SCOPED_TRACE(command + argument);
      const std::string usage = std::string("usage: ") + command + " <player id>";
      EXPECT_EQ(Console(command + argument), (std::vector<Line>{{usage, Colour::kRed}}));
      EXPECT_EQ(Rcon(command + argument), usage);
    }
    // Typed in another case, the usage still names the command as registered.
    std::string lower = command;
    // A lower-case command is still handled, and the usage names the command as registered.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(One(lower + " x", Colour::kRed), std::string("usage: ") + command + " <player id>");
    // 0 is the id of a join without a player controller, never a player's.
    for (const std::string argument : {" 0", " 000"}) {
      SCOPED_TRACE(command + argument);
      EXPECT_EQ(One(command + argument, Colour::kRed), "0 is no player's id");
    }
  }
  // None of the usage errors or refusals of 0 touched the file.
  EXPECT_EQ(testing_support::FileText(ListPath()), "# ours\r\n");

  // One line in the log for each change, naming who made it.
  std::vector<std::string> changes;
  // Only real changes are logged: the already-listed Add and the two not-listed Removes must leave
  // no line. Each entry is the text after the "] " that follows "[info]", which names the path:
  // the console with the operator's player id, or RCON.
  for (const auto& line : PluginLines()) {
    if (line.find("] Added ") != std::string::npos ||
        line.find("] Removed ") != std::string::npos) {
      changes.push_back(line.substr(line.find("] ", line.find("[info]")) + 2));
    }
  }
  const std::vector<std::string> expected = {
      "Added " + stranger + " to PlayersWardlaneList.txt, line 3 (console, player 5)\r\n",
      "Removed " + listed + " from PlayersWardlaneList.txt, 1 line (RCON)\r\n",
      "Removed " + stranger + " from PlayersWardlaneList.txt, 1 line (console, player 5)\r\n",
  };
  EXPECT_EQ(changes, expected);
}

// Add says when the line is not what lets the player in.
TEST_F(OperatorCommandsTest, AddSaysWhenAGrantAdmitsThePlayerAnyway) {
  StartWithList(std::to_string(kListed) + "\n");
  const std::string stranger = std::to_string(kStranger);
  const std::string listed = std::to_string(kListed);
  server_->SetPlayerPermission(kStranger, "Wardlane.Allow", true);
  // The grant is named after the entry count, so the operator knows the new line is not what
  // admits the player.
  EXPECT_EQ(
      Console("Wardlane.Add " + stranger),
      (std::vector<Line>{{stranger + ": added to PlayersWardlaneList.txt (line 2); 2 entries; "
                                     "admitted anyway: player holds Wardlane.Allow",
                          Colour::kGreen}}));
  // Already listed and granted gives a white reply that still names the grant.
  EXPECT_EQ(One("Wardlane.Add " + stranger, Colour::kWhite),
            stranger + ": already listed (line 2); admitted anyway: player holds Wardlane.Allow");
  server_->SetGroupPermission("Guest", "Wardlane.Allow", true);
  EXPECT_EQ(
      One("Wardlane.Add " + listed, Colour::kWhite),
      listed + ": already listed (line 1); admitted anyway: group Guest holds Wardlane.Allow");
}

#if !defined(_WIN32)
// A list file that is there but cannot be read: the reply says why, the list in force stays, and
// Wardlane.Status says so too.
TEST_F(OperatorCommandsTest, ReloadListSaysWhyTheFileCannotBeRead) {
  namespace fs = std::filesystem;
  StartWithList(std::to_string(kListed) + "\n");
  struct Case {
    const char* reason;
    // Each case makes a different unreadable entry at the list path; an ASSERT inside a lambda
    // ends only the lambda.
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"is a folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"not a regular file", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"broken link",
       [](const fs::path& at) { fs::create_symlink(at.parent_path() / "old-list.txt", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const fs::path path = ListPath();
    // Clears whatever the previous case left at the path, a folder included, before the new one is
    // made.
    fs::remove_all(path);
    c.make(path);
    // The reason follows the path, and the single entry read at start-up stays in force, so
    // kListed is still admitted.
    EXPECT_EQ(One("Wardlane.ReloadList", Colour::kRed),
              "PlayersWardlaneList.txt cannot be read here: " + ListPath() + ": " + c.reason +
                  "; keeping 1 entry");
    EXPECT_TRUE(server_->Join(kListed));
    // Status must repeat the reason in its first line, followed by the next read.
    const auto status = Console("Wardlane.Status");
    ASSERT_EQ(status.size(), 3u);
    EXPECT_NE(status[0].text.find(std::string(", the file cannot be read here: ") + c.reason +
                                  "; next read at "),
              std::string::npos)
        << status[0].text;
  }
}
#endif

// What is in force, in three white lines, the same on the console and over RCON.
// A list elsewhere through "ListFile": edited where it is, named by its file name, its whole path
// in Wardlane.Status; a bad "ListFile" at Wardlane.ReloadConfig is answered with the reason and the
// settings in force stay.
TEST_F(OperatorCommandsTest, ListFileIsReadAndEditedWhereItIs) {
  const std::string listed = std::to_string(kListed);
  const std::string stranger = std::to_string(kStranger);
  // "ListFile" is taken relative to the server folder, here a file in a subfolder.
  dir_.Write("shared/cluster.txt", listed + "\n");
  dir_.Write(kConfigFile, R"({"Interval": 60, "ListFile": "shared/cluster.txt"})");
  ASSERT_TRUE(Start().started);
  server_->InitWorld();
  EXPECT_TRUE(server_->Join(kListed));
  // Replies name the list by its file name only, here "cluster.txt".
  EXPECT_EQ(One("Wardlane.ReloadList", Colour::kGreen), "Loaded 1 entry from cluster.txt");
  // Add writes to the file that "ListFile" names, so the new line lands in shared/cluster.txt.
  EXPECT_EQ(Rcon("Wardlane.Add " + stranger),
            stranger + ": added to cluster.txt (line 2); 2 entries");
  EXPECT_EQ(testing_support::FileText(dir_.path() / "shared" / "cluster.txt"),
            listed + "\n" + stranger + "\n");
  // The default list file in the server folder is neither read nor created.
  EXPECT_FALSE(std::filesystem::exists(ListPath())) << "the server folder's list is not made";
  EXPECT_EQ(One("Wardlane.Check " + stranger, Colour::kGreen),
            stranger + ": admitted: listed in cluster.txt");
  const std::string whole = dir_.str() + "/shared/cluster.txt";
  const std::string status = Rcon("Wardlane.Status");
  // Status gives the full path, unlike the other replies.
  EXPECT_TRUE(status.starts_with("List: " + whole + ", 2 entries, read ")) << status;
  // The fingerprint of the bytes the edit wrote is the one a read of the file gives.
  const auto fingerprint = [](const std::string& text) {
    // Takes ", fingerprint " plus the 16 characters after it, 14 + 16 = 30 characters, or an empty
    // string if there is none.
    const auto at = text.find(", fingerprint ");
    return at == std::string::npos ? std::string() : text.substr(at, 30);
  };
  EXPECT_NE(fingerprint(status), "");
  One("Wardlane.ReloadList", Colour::kGreen);
  // After a real read the fingerprint must equal the one Status gave after the Add, so the edit
  // records the fingerprint of the bytes it wrote.
  EXPECT_EQ(fingerprint(Rcon("Wardlane.Status")), fingerprint(status));

  dir_.Write(kConfigFile, R"({"Interval": 60, "ListFile": ""})");
  // An empty "ListFile" is rejected with that reason, and the list path in force is kept.
  EXPECT_EQ(Rcon("Wardlane.ReloadConfig"), "\"ListFile\" must be a non-empty string");
  EXPECT_TRUE(Rcon("Wardlane.Status").starts_with("List: " + whole + ", ")) << "the setting stays";
}

TEST_F(OperatorCommandsTest, StatusSaysWhatIsInForce) {
  const std::string second = kMinute + R"(:\d\d)";
  const auto escaped = [](const std::string& text) {
    // Puts a backslash before each regex special character ("$&" inserts the character matched),
    // so the path matches literally, dots and slashes included.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  };
  // Status must give three white lines on the console, and the same three lines over RCON, joined
  // by "\n".
  const auto status = [&] {
    const auto lines = Console("Wardlane.Status");
    EXPECT_EQ(lines.size(), 3u);
    std::string joined;
    for (const auto& line : lines) {
      EXPECT_EQ(line.colour, Colour::kWhite) << line.text;
      joined += (joined.empty() ? "" : "\n") + line.text;
    }
    EXPECT_EQ(Rcon("Wardlane.Status"), joined);
    return lines;
  };
  // The fingerprint `xxhsum -H3` prints for the file "76561198000000001\n".
  const auto next_read =
      "; next read at the first join after " + second + ", fingerprint 6cc78b823cb1f5a2";

  StartWithList(std::to_string(kListed) + "\n");
  auto lines = status();
  ASSERT_EQ(lines.size(), 3u);
  // The first line gives the path, the entry count, the read time, when the next read comes and
  // the list's fingerprint.
  EXPECT_TRUE(std::regex_match(lines[0].text, std::regex("List: " + escaped(ListPath()) +
                                                         ", 1 entry, read " + second + next_read)))
      << lines[0].text;
  EXPECT_TRUE(std::regex_match(lines[1].text,
                               std::regex("Interval: 60 s, from config.json read " + second)))
      << lines[1].text;
  EXPECT_EQ(lines[2].text, "Permissions plug-in: found");

  // "Interval" as it was taken, or its absence.
  struct Case {
    const char* config;
    std::string line;  // a pattern
  };
  // The interval is taken as: absent gives the default 60 s; 1e30 is clamped to 2147483647 s; true
  // gives 1 s; 90.7 is cut to 90 s, not rounded.
  const Case cases[] = {
      {"{}", R"(Interval: the default 60 s: config.json has no "Interval")"},
      {R"({"Interval": 1e30})", "Interval: 2147483647 s, from config.json read " + second},
      {R"({"Interval": true})", "Interval: 1 s, from config.json read " + second},
      {R"({"Interval": 90.7})", "Interval: 90 s, from config.json read " + second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    dir_.Write(kConfigFile, c.config);
    // ReloadConfig must accept each of these configs, with a green reply.
    One("Wardlane.ReloadConfig", Colour::kGreen);
    lines = status();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[1].text, std::regex(c.line))) << lines[1].text;
  }

  // Once the file is removed, Status says it is gone but keeps the entry count, read time and
  // fingerprint of the list in force.
  dir_.Remove(kListFile);
  One("Wardlane.ReloadList", Colour::kRed);
  lines = status();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0].text, std::regex("List: " + escaped(ListPath()) + ", 1 entry, read " + second +
                                ", the file is gone" + next_read)))
      << lines[0].text;
}

TEST_F(OperatorCommandsTest, StatusBeforeTheFirstReadAndWithoutPermissions) {
  dir_.Write(kListFile, "");
  // Start without InitWorld, so no read has happened yet.
  ASSERT_TRUE(Start(/*with_permissions=*/false).started);
  const auto lines = Console("Wardlane.Status");
  ASSERT_EQ(lines.size(), 3u);
  // Before the first read Status says "never read" and gives the second after which the first join
  // reads.
  EXPECT_TRUE(std::regex_search(lines[0].text, std::regex(", never read; next read at the first "
                                                          "join after " +
                                                          kMinute + R"(:\d\d$)")))
      << lines[0].text;
  EXPECT_EQ(lines[2].text, "Permissions plug-in: not found: grants are not checked");
}

// "json" makes Status and Refused answer one line of JSON for machines; any other argument, the
// usage.
TEST_F(OperatorCommandsTest, StatusAndRefusedAnswerOneLineOfJson) {
  // JSON times are UTC, in the form year-month-day "T" hours:minutes:seconds "Z".
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  const auto json = [&](const std::string& command) {
    const std::string text = One(command, Colour::kWhite);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    return nlohmann::json::parse(text);
  };
  StartWithList(std::to_string(kListed) + "\n");
  auto status = json("Wardlane.Status json");
  EXPECT_EQ(status["list"]["path"], ListPath());
  // "target" is null when the list path is not a link, and "reason" is null while the list is in
  // force.
  EXPECT_EQ(status["list"]["target"], nullptr);
  EXPECT_EQ(status["list"]["entries"], 1);
  EXPECT_TRUE(std::regex_match(status["list"]["read"].get<std::string>(), utc)) << status;
  EXPECT_TRUE(std::regex_match(status["list"]["next_read"].get<std::string>(), utc)) << status;
  EXPECT_EQ(status["list"]["state"], "in force");
  EXPECT_EQ(status["list"]["reason"], nullptr);
  EXPECT_EQ(status["list"]["fingerprint"], "6cc78b823cb1f5a2");
  EXPECT_EQ(status["interval"], (nlohmann::json{{"seconds", 60}, {"from", "config.json"}}));
  EXPECT_EQ(status["permissions"], "found");
  // "JSON" in capitals gives the same object.
  EXPECT_EQ(json("Wardlane.Status JSON"), status) << "in any case";

  dir_.Write(kConfigFile, "{}");
  One("Wardlane.ReloadConfig", Colour::kGreen);
  dir_.Remove(kListFile);
  One("Wardlane.ReloadList", Colour::kRed);
  status = json("Wardlane.Status json");
  // With no "Interval" in the config, "from" reads "default".
  EXPECT_EQ(status["interval"], (nlohmann::json{{"seconds", 60}, {"from", "default"}}));
  EXPECT_EQ(status["list"]["state"], "gone");
  EXPECT_EQ(status["list"]["entries"], 1) << "the list in force stays";
  // A folder at the list path gives the state "unreadable" with the reason "is a folder".
  std::filesystem::create_directory(dir_.path() / kListFile);
  One("Wardlane.ReloadList", Colour::kRed);
  status = json("Wardlane.Status json");
  EXPECT_EQ(status["list"]["state"], "unreadable");
  EXPECT_EQ(status["list"]["reason"], "is a folder");
#if !defined(_WIN32)
  dir_.Remove(kListFile);
  dir_.Write("shared/list.txt", "5\n");
  // With the list path a link to a readable file, the list is in force and "target" holds the path
  // the link points to.
  std::filesystem::create_symlink(dir_.path() / "shared/list.txt", dir_.path() / kListFile);
  One("Wardlane.ReloadList", Colour::kGreen);
  status = json("Wardlane.Status json");
  EXPECT_EQ(status["list"]["target"], (dir_.path() / "shared/list.txt").string());
  EXPECT_EQ(status["list"]["state"], "in force");
#endif

  // With no refusals yet the array is empty.
  EXPECT_EQ(json("Wardlane.Refused json"), nlohmann::json::parse(R"({"refused":[]})"));
  EXPECT_FALSE(server_->Join(kStranger));
  EXPECT_FALSE(server_->Join(kStranger));
  EXPECT_FALSE(server_->Join(7));
  // kStranger refused twice, then 7 once: 7 comes first with 1 attempt, then kStranger with 2.
  const auto refused = json("Wardlane.Refused json")["refused"];
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0]["id"], "7") << "newest first";
  EXPECT_EQ(refused[0]["attempts"], 1);
  EXPECT_EQ(refused[1]["id"], std::to_string(kStranger)) << "a string: exact for any 64-bit id";
  EXPECT_EQ(refused[1]["attempts"], 2);
  EXPECT_TRUE(std::regex_match(refused[1]["last"].get<std::string>(), utc));

  for (const std::string name : {"Wardlane.Status", "Wardlane.Refused"}) {
    // Anything but the single word "json", in any case, gives the usage with "[json]": another
    // word, a second word, or extra letters.
    for (const char* argument : {" xml", " json now", " jsonx"}) {
      SCOPED_TRACE(name + argument);
      EXPECT_EQ(One(name + argument, Colour::kRed), "usage: " + name + " [json]");
    }
  }
}

}  // namespace
