// The plug-in library as the server runs it: loaded by the stand-in host, driven through its hooks
// and commands, observed through the game's records and the host's log sinks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "host/api/names.h"
#include "tests/plugin_fixture.h"

namespace {

using testing_support::kConfigFile;
using testing_support::kListFile;

using testing_support::kListed;
using testing_support::kStranger;
// A third player id beside the fixture's two: granted the permission in DecisionTable and listed
// in WorldStartUpLoadsTheListThenRunsTheGames.
constexpr std::uint64_t kGranted = 76561198000000003ULL;

// "MM/DD/YY HH:MM [Vudedoduz][level] text\r\n"
std::string LinePattern(const std::string& level, const std::string& text) {
  // Builds a regular expression for a whole plug-in line; level and text go in as regex text, so
  // callers pass text through Escape first.
  return R"(\d\d/\d\d/\d\d \d\d:\d\d \[Vudedoduz\]\[)" + level + R"(\] )" + text + "\r\n";
}

std::string Escape(const std::string& text) {
  // Every regex metacharacter gets a backslash in front; "$&" is the whole match, so "config.json"
  // becomes config\.json.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class PluginTest : public testing_support::PluginFixture {
 protected:
  // Each test starts with an Interval of 60; tests that need another one write over it before
  // starting.
  void SetUp() override { dir_.Write(kConfigFile, R"({"Interval": 60})"); }

  void TearDown() override {
    // Checked after every test that made a server: no block the game allocated is left live, and
    // no block is freed that the game never gave out.
    if (server_ != nullptr) ExpectNoLiveGameMemory();
  }

  // A fatal assertion in a helper returns only from the helper, so the test goes on after a failed
  // start.
  void StartOrFail() { ASSERT_TRUE(Start().started); }

  void ExpectNoLiveGameMemory() {
    EXPECT_TRUE(server_->game().allocator.live.empty()) << "game-allocator blocks left live";
    EXPECT_EQ(server_->game().allocator.unknown_frees, 0u);
  }

  // index counts among PluginLines, which leaves out the refusal and loaded lines; regex_match
  // must match the whole line, from the date to the CRLF.
  void ExpectLine(std::size_t index, const std::string& level, const std::string& text) {
    const auto lines = PluginLines();
    ASSERT_LT(index, lines.size());
    EXPECT_TRUE(std::regex_match(lines[index], std::regex(LinePattern(level, Escape(text)))))
        << "line: '" << lines[index] << "'";
  }
};

// Two hooks, and the reload command both on the console and over RCON. Start-up writes nothing on
// the plug-in's channel; the host writes one load line per plug-in, Permissions first.
TEST_F(PluginTest, StartUpHooksRegistersAndLogsNothing) {
  StartOrFail();
  EXPECT_EQ(server_->framework().HookCount(), 2u);
  EXPECT_TRUE(server_->framework().HasConsoleCommand("Wardlane.ReloadConfig"));
  EXPECT_TRUE(server_->framework().HasRconCommand("Wardlane.ReloadConfig"));
  EXPECT_TRUE(PluginLines().empty());
  const auto host = HostLines();
  ASSERT_EQ(host.size(), 2u);
  EXPECT_NE(host[0].find("[ArkApi][info] Loaded plugin Permissions"), std::string::npos) << host[0];
  EXPECT_NE(host[1].find("[ArkApi][info] Loaded plugin Wardlane"), std::string::npos) << host[1];
}

// Each case gets a fresh sink before Start, since Start hands the current sink_ to the new server;
// lines are then counted for that case alone.
TEST_F(PluginTest, FailedStartUpLeavesNothingBehind) {
  struct Case {
    const char* name;
    const char* config;  // null: no file
    const char* error;
  };
  const Case cases[] = {
      {"missing", nullptr, "Can't open config.json"},
      {"empty", "", "parse_error"},
      {"Interval a string", R"({"Interval": "30"})", "type must be number, but is string"},
      {"not an object", "[]", "cannot use value() with array"},
      {"ListFile empty", R"({"ListFile": ""})", "\"ListFile\" must be a non-empty string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The config is removed every round; a null config leaves it missing.
    dir_.Remove(kConfigFile);
    if (c.config != nullptr) dir_.Write(kConfigFile, c.config);
    sink_ = std::make_shared<testing_support::TestSink>();
    const auto result = Start();
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_EQ(server_->framework().HookCount(), 0u);
    EXPECT_FALSE(server_->framework().HasConsoleCommand("Wardlane.ReloadConfig"));
    EXPECT_FALSE(server_->framework().HasRconCommand("Wardlane.ReloadConfig"));
    EXPECT_TRUE(PluginLines().empty());
    const auto lines = sink_->lines();
    // With the plug-in failed, only the host's two lines remain: Permissions loaded, then the
    // failure with the same error text that Start returned.
    ASSERT_EQ(lines.size(), 2u) << "Permissions loaded, Wardlane not";
    EXPECT_NE(lines[1].find("[ArkApi][error] Failed to load plugin Wardlane: " + result.error),
              std::string::npos)
        << lines[1];
    // The server runs on with the game's own functions.
    EXPECT_FALSE(server_->Join(kListed));
    EXPECT_EQ(server_->game().game_join_checks, 1u);
    EXPECT_TRUE(server_->InitWorld());
    EXPECT_EQ(server_->game().init_worlds, 1u);
    ExpectNoLiveGameMemory();
  }
}

// A game without a function the plug-in hooks: start-up fails, says which, and leaves nothing in
// the host.
TEST_F(PluginTest, AGameWithoutAHookedFunctionFailsStartUp) {
  // One missing game function per round, on a server built afresh with missing_game_functions
  // naming it.
  for (const char* missing : {host::names::kJoinCheck, host::names::kInitWorld}) {
    SCOPED_TRACE(missing);
    sink_ = std::make_shared<testing_support::TestSink>();
    server_.reset();
    server_ = std::make_unique<standin::Server>(
        standin::Server::Options{.dir = dir_.str(),
                                 .plugin_path = plugin_path_,
                                 .permissions_path = WARDLANE_PERMISSIONS_PATH,
                                 .sinks = {sink_},
                                 .missing_game_functions = {missing}});
    const auto result = server_->Start();
    EXPECT_FALSE(result.started);
    // The error names the function the host could not hook.
    EXPECT_EQ(result.error, std::string("the host cannot hook ") + missing);
    EXPECT_EQ(server_->framework().HookCount(), 0u);
    EXPECT_FALSE(server_->framework().HasConsoleCommand("Wardlane.ReloadConfig"));
    EXPECT_NE(HostLines().back().find("Failed to load plugin Wardlane: " + result.error),
              std::string::npos);
  }
}

// The group query comes first and is made once per join; the player query is made only when the
// group grant is absent. "neither" traces the path: one group query, one player query, no match on
// the list, refused.
TEST_F(PluginTest, DecisionTable) {
  struct Case {
    const char* name;
    bool group_grant;
    std::optional<std::uint64_t> player;
    bool expected;
    std::uint64_t player_queries;
  };
  const Case cases[] = {
      {"group grant admits anyone", true, kStranger, true, 0},
      {"group grant admits no controller", true, std::nullopt, true, 0},
      {"player grant", false, kGranted, true, 1},
      {"listed", false, kListed, true, 1},
      {"neither", false, kStranger, false, 1},
      {"no controller is id 0, not listed", false, std::nullopt, false, 1},
  };
  // Only kListed is on the list.
  dir_.Write(kListFile, std::to_string(kListed) + "\n");
  StartOrFail();
  // kGranted's player grant holds for every case; the group grant is set per case.
  server_->SetPlayerPermission(kGranted, "Wardlane.Allow", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetGroupPermission("Guest", "Wardlane.Allow", c.group_grant);
    const std::uint64_t group_before = server_->GroupQueries();
    const std::uint64_t player_before = server_->PlayerQueries();
    // Join takes an optional id; nullopt means a join with no controller.
    EXPECT_EQ(server_->Join(c.player), c.expected);
    EXPECT_EQ(server_->GroupQueries() - group_before, 1u);
    EXPECT_EQ(server_->PlayerQueries() - player_before, c.player_queries);
    ExpectNoLiveGameMemory();
  }
  // Every join was decided by the plug-in alone.
  EXPECT_EQ(server_->game().game_join_checks, 0u) << "the game's own check is never called";
  // Four of the six cases have a controller, and each of those looks up the id once, even when the
  // group grant admits without it.
  EXPECT_EQ(server_->framework().LookupCount("AShooterPlayerController.GetUniqueNetIdAsUINT64"), 4u)
      << "looked up for every join with a controller, never for none";
}

TEST_F(PluginTest, OnlyTheBareDecimalIdMatches) {
  // Only exact decimal text counts: a leading zero, a plus sign, a space before or after, a tab,
  // or bytes before the digits each keep 123 to 128 from matching. The largest 64-bit id,
  // 18446744073709551615, is taken, and "0" lists id 0.
  dir_.Write(kListFile,
             "0\n"
             "18446744073709551615\n"
             "0123\n+124\n 125\n126 \n\t127\n"
             "\xEF\xBB\xBF"
             "128\n");
  StartOrFail();
  // Id 0 has no player grant, so the join with no controller is admitted by the list alone.
  server_->SetPlayerPermission(0, "Wardlane.Allow", false);
  struct Case {
    std::optional<std::uint64_t> player;
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, true},  // id 0, listed as "0"
      {0, true},
      {std::numeric_limits<std::uint64_t>::max(), true},
      {123, false},
      {124, false},
      {125, false},
      {126, false},
      {127, false},
      {128, false},
  };
  for (const auto& c : cases) {
    // The trace names the id, or says that there is no controller.
    SCOPED_TRACE(c.player ? std::to_string(*c.player) : "no controller");
    EXPECT_EQ(server_->Join(c.player), c.expected);
  }
}

TEST_F(PluginTest, WorldStartUpLoadsTheListThenRunsTheGames) {
  // A CRLF between the ids and no newline after the last: both are taken.
  dir_.Write(kListFile, std::to_string(kListed) + "\r\n" + std::to_string(kGranted));
  StartOrFail();
  // The game's world start-up is made to fail, so InitWorld's false shows its result is passed
  // through.
  server_->game().init_world_result = false;
  // Every plug-in line must arrive while the game's start-up has not yet run.
  sink_->on_line([this](const std::string&) {
    EXPECT_EQ(server_->game().init_worlds, 0u) << "logged before the game's own start-up";
  });
  // The argument must reach the game's function unchanged.
  EXPECT_FALSE(server_->InitWorld(0xC0FFEEu));
  // Cleared so that later lines are not checked against init_worlds.
  sink_->on_line(nullptr);
  EXPECT_EQ(server_->game().init_worlds, 1u);
  EXPECT_EQ(server_->game().last_initialization, 0xC0FFEEu);
  EXPECT_NE(server_->game().last_world, nullptr);
  ASSERT_EQ(PluginLines().size(), 1u);
  ExpectLine(0, "info", "Loading initial list...");
  EXPECT_TRUE(server_->Join(kListed));
  EXPECT_TRUE(server_->Join(kGranted));
  EXPECT_FALSE(server_->Join(kStranger));
}

TEST_F(PluginTest, MissingListIsLoggedAndTheLastListKept) {
  // Interval 0 makes every join due for a reload, so each join reads the file again.
  dir_.Write(kConfigFile, R"({"Interval": 0})");
  dir_.Write(kListFile, std::to_string(kListed) + "\n");
  StartOrFail();
  EXPECT_TRUE(server_->InitWorld());
  EXPECT_TRUE(server_->Join(kListed));

  dir_.Remove(kListFile);
  EXPECT_TRUE(server_->Join(kListed)) << "the last list stays in force";
  EXPECT_TRUE(server_->Join(kListed));
  const auto lines = PluginLines();
  ASSERT_EQ(lines.size(), 3u);
  ExpectLine(1, "info", "PlayersWardlaneList.txt not found here: " + ListPath() + " ");
  ExpectLine(2, "info", "PlayersWardlaneList.txt not found here: " + ListPath() + " ");
  // The path is followed by one space before the CRLF.
  EXPECT_TRUE(lines[1].ends_with(ListPath() + " \r\n"));

  // The restored file holds only kStranger; the next join reads it, admits kStranger, drops
  // kListed and logs nothing.
  dir_.Write(kListFile, std::to_string(kStranger) + "\n");
  EXPECT_TRUE(server_->Join(kStranger)) << "the restored file counts at the next due reload";
  EXPECT_FALSE(server_->Join(kListed));
  EXPECT_EQ(PluginLines().size(), 3u);
}

// No list file at all: the world still starts, two lines are written, and the list stays empty, so
// kListed is refused.
TEST_F(PluginTest, MissingListAtWorldStartUpStillStartsTheWorld) {
  StartOrFail();
  EXPECT_TRUE(server_->InitWorld(7));
  EXPECT_EQ(server_->game().init_worlds, 1u);
  ASSERT_EQ(PluginLines().size(), 2u);
  ExpectLine(0, "info", "Loading initial list...");
  ExpectLine(1, "info", "PlayersWardlaneList.txt not found here: " + ListPath() + " ");
  EXPECT_FALSE(server_->Join(kListed));
}

// Interval 60 from SetUp.
TEST_F(PluginTest, EditsWaitForTheNextDueReload) {
  dir_.Write(kListFile, std::to_string(kListed) + "\n");
  StartOrFail();
  EXPECT_TRUE(server_->Join(kListed)) << "a join before world start-up reads the list first";
  dir_.Write(kListFile, std::to_string(kStranger) + "\n");
  EXPECT_TRUE(server_->Join(kListed)) << "not due for 60 seconds";
  EXPECT_FALSE(server_->Join(kStranger));
  server_->InitWorld();
  EXPECT_TRUE(server_->Join(kStranger)) << "world start-up rereads whatever the time";
}

// The flush count is taken as each line arrives; a higher count after InitWorld returns means the
// sink was flushed after its last line and before the call returned.
TEST_F(PluginTest, LogLinesAreFlushedBeforeTheCallReturns) {
  StartOrFail();
  std::size_t flushes_at_line = 0;
  sink_->on_line([&](const std::string&) { flushes_at_line = sink_->flushes(); });
  server_->InitWorld();
  sink_->on_line(nullptr);
  EXPECT_GT(sink_->flushes(), flushes_at_line);
}

// The plug-in takes its sinks at start-up, so a sink added later receives none of its lines.
TEST_F(PluginTest, SinkAddedAfterStartUpGetsNothing) {
  StartOrFail();
  auto late = std::make_shared<testing_support::TestSink>();
  server_->framework().Sinks().push_back(late);
  server_->InitWorld();
  EXPECT_FALSE(PluginLines().empty());
  EXPECT_TRUE(late->lines().empty());
}

// The command name is matched without regard to case, and words after it are ignored; each time
// the caller gets one green chat line with the flag off, and nothing is logged.
TEST_F(PluginTest, ConsoleReloadSucceeds) {
  StartOrFail();
  for (const char* line : {"Wardlane.ReloadConfig", "wardlane.reloadconfig extra words 1 2"}) {
    SCOPED_TRACE(line);
    const auto result = server_->Console(kStranger, line);
    ASSERT_TRUE(result.handled);
    ASSERT_EQ(result.chat.size(), 1u);
    EXPECT_EQ(result.chat[0].player, kStranger);
    EXPECT_EQ(result.chat[0].text, "Reloaded config");
    EXPECT_EQ(result.chat[0].color.r, 0.0f);
    EXPECT_EQ(result.chat[0].color.g, 1.0f);
    EXPECT_EQ(result.chat[0].color.b, 0.0f);
    EXPECT_EQ(result.chat[0].color.a, 1.0f);
    EXPECT_FALSE(result.chat[0].flag);
  }
  EXPECT_TRUE(PluginLines().empty());
}

// The config is gone, so the reload fails: a red chat line, and the chat already holds it when the
// error line is logged.
TEST_F(PluginTest, ConsoleReloadFailureGoesToChatThenLog) {
  StartOrFail();
  dir_.Remove(kConfigFile);
  std::size_t chat_at_log = 0;
  sink_->on_line([&](const std::string&) { chat_at_log = server_->game().chat.size(); });
  const auto result = server_->Console(kStranger, "Wardlane.ReloadConfig");
  ASSERT_EQ(result.chat.size(), 1u);
  EXPECT_EQ(result.chat[0].text, "Failed to reload config");
  EXPECT_EQ(result.chat[0].color.r, 1.0f);
  EXPECT_EQ(result.chat[0].color.g, 0.0f);
  EXPECT_EQ(result.chat[0].color.b, 0.0f);
  EXPECT_EQ(result.chat[0].color.a, 1.0f);
  sink_->on_line(nullptr);
  EXPECT_EQ(chat_at_log, 1u) << "the chat line goes out before the log line";
  ASSERT_EQ(PluginLines().size(), 1u);
  ExpectLine(0, "error", "Can't open config.json");
}

// Under Interval 0 the reload after the first join is due at once.
TEST_F(PluginTest, ConsoleReloadWithoutPlayerStillRereadsAndLogs) {
  dir_.Write(kConfigFile, R"({"Interval": 0})");
  dir_.Write(kListFile, "1\n");
  StartOrFail();
  EXPECT_TRUE(server_->Join(1));
  dir_.Write(kConfigFile, R"({"Interval": 3600})");
  // With no player the reload sends no chat, yet it takes the new interval of 3600 s.
  EXPECT_TRUE(server_->Console(std::nullopt, "Wardlane.ReloadConfig").chat.empty());
  dir_.Write(kListFile, "2\n");
  // This join still rereads the list under the old schedule, and the next reload is then an hour
  // out, so the edit to 3 below goes unseen.
  EXPECT_TRUE(server_->Join(2)) << "the reload scheduled with the old interval is still due";
  dir_.Write(kListFile, "3\n");
  EXPECT_FALSE(server_->Join(3)) << "the new interval of an hour is in force";

  // A failed reload with no player only logs its error.
  dir_.Remove(kConfigFile);
  EXPECT_TRUE(server_->Console(std::nullopt, "Wardlane.ReloadConfig").chat.empty());
  ASSERT_EQ(PluginLines().size(), 1u);
  ExpectLine(0, "error", "Can't open config.json");
}

// The reply carries the request's id and type 0.
TEST_F(PluginTest, RconReloadRepliesToTheRequest) {
  StartOrFail();
  const auto ok = server_->Rcon("Wardlane.ReloadConfig", 31337);
  ASSERT_TRUE(ok.handled);
  ASSERT_EQ(ok.replies.size(), 1u);
  EXPECT_EQ(ok.replies[0].request_id, 31337);
  EXPECT_EQ(ok.replies[0].type, 0);
  EXPECT_EQ(ok.replies[0].text, "Reloaded config");
  EXPECT_TRUE(PluginLines().empty());

  dir_.Remove(kConfigFile);
  const std::size_t replies_before = server_->game().rcon.size();
  // Left at 99 if no line is logged, which then fails the check below.
  std::size_t replies_at_log = 99;
  sink_->on_line([&](const std::string&) { replies_at_log = server_->game().rcon.size(); });
  const auto failed = server_->Rcon("Wardlane.ReloadConfig", -5);
  ASSERT_EQ(failed.replies.size(), 1u);
  EXPECT_EQ(failed.replies[0].request_id, -5);
  EXPECT_EQ(failed.replies[0].type, 0);
  EXPECT_EQ(failed.replies[0].text, "Can't open config.json");
  sink_->on_line(nullptr);
  // The count at logging time equals the count before the call, so the error is logged before the
  // reply is sent.
  EXPECT_EQ(replies_at_log, replies_before) << "the log line comes before the reply";
  // The failed reload is the first plug-in line, since the successful one logged nothing.
  ExpectLine(0, "error", "Can't open config.json");
}

// A broken config's error text goes into the log as written, braces included; the RCON reply is
// the same text with each byte above 0x7F turned into '?'.
TEST_F(PluginTest, RconFailureTextKeepsBracesAndMasksHighBytes) {
  struct Case {
    const char* name;
    std::string config;
    std::string must_contain;
  };
  const Case cases[] = {
      {"braces", "{\"Interval\": {{", "{"},
      {"bytes above 0x7F", "\xC3\xA9", "\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh sink and server each round, so the only plug-in line is this round's error.
    sink_ = std::make_shared<testing_support::TestSink>();
    StartOrFail();
    dir_.Write(kConfigFile, c.config);
    const auto result = server_->Rcon("Wardlane.ReloadConfig");
    ASSERT_EQ(result.replies.size(), 1u);
    const auto lines = PluginLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "[Vudedoduz][error] ";
    // The text between the channel prefix and the trailing CRLF, hence the 2 taken off.
    const std::string logged =
        lines[0].substr(lines[0].find(prefix) + prefix.size(),
                        lines[0].size() - lines[0].find(prefix) - prefix.size() - 2);
    EXPECT_NE(logged.find(c.must_contain), std::string::npos) << logged;
    std::string masked = logged;
    for (char& ch : masked) {
      if (static_cast<unsigned char>(ch) > 0x7F) ch = '?';
    }
    EXPECT_EQ(result.replies[0].text, masked);
    // A valid config again, for the next round's start-up.
    dir_.Write(kConfigFile, R"({"Interval": 60})");
  }
}

// Interval 0 stays in force through every failed reload, checked by a join that admits an id
// written to the list just before.
TEST_F(PluginTest, FailedReloadKeepsTheConfigurationInForce) {
  struct Case {
    const char* name;
    std::string config;  // empty name below: no file at all
    const char* reply;
  };
  const Case cases[] = {
      {"deleted", "", "Can't open config.json"},
      {"emptied", "", "parse_error"},
      {"cut short", "{\"Interval\": 3600", "parse_error"},
      {"cut short after a member", "{\"Interval\": 3600,", "parse_error"},
      {"number too large", "{\"Interval\": 1e400}", "out_of_range"},
      {"Interval a string", "{\"Interval\": \"3600\"}", "type must be number"},
      {"not an object", "[3600]", "cannot use value()"},
      {"a folder", "", "Can't open config.json"},
      {"10 MiB of nesting", std::string(10 << 20, '['), "nests deeper than 1000 levels"},
  };
  // Each failed reload must leave Interval 0 in force, so every join rereads the list.
  dir_.Write(kConfigFile, R"({"Interval": 0})");
  StartOrFail();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Remove(kConfigFile);
    // "a folder" puts a directory where the file was, "deleted" writes nothing, and every other
    // case writes its text, the empty ones included.
    if (std::string(c.name) == "a folder") {
      std::filesystem::create_directories(dir_.path() / kConfigFile);
    } else if (std::string(c.name) != "deleted") {
      dir_.Write(kConfigFile, c.config);
    }
    const auto result = server_->Rcon("Wardlane.ReloadConfig");
    ASSERT_EQ(result.replies.size(), 1u);
    EXPECT_NE(result.replies[0].text.find(c.reply), std::string::npos) << result.replies[0].text;
    // Interval 0 still in force: every join rereads the list.
    const std::uint64_t id = 1000 + static_cast<std::uint64_t>(round++);
    dir_.Write(kListFile, std::to_string(id) + "\n");
    EXPECT_TRUE(server_->Join(id));
  }
}

// Every case starts a new server with kListed listed and Interval 0, so each join reads the file
// again. A missing file or a folder logs one not-found line per join and keeps the last list; the
// renamed file, the 64 MiB line and the NUL bytes all leave kListed refused, with nothing logged.
TEST_F(PluginTest, FaultsOnTheListFileKeepTheLastGoodList) {
  const std::string listed = std::to_string(kListed);
  struct Case {
    const char* name;
    std::function<void(testing_support::TempDir&)> fault;
    bool listed_after;    // what the join of kListed answers after the fault
    bool logs_not_found;  // the not-found line is written
  };
  const Case cases[] = {
      {"deleted", [](auto& dir) { dir.Remove(kListFile); }, true, true},
      {"a folder of that name",
       [](auto& dir) {
         dir.Remove(kListFile);
         std::filesystem::create_directories(dir.path() / kListFile);
       },
       true, true},
      {"restored", [&](auto& dir) { dir.Write(kListFile, listed + "\n"); }, true, false},
      {"replaced by rename",
       [](auto& dir) {
         dir.Write("next.txt", std::to_string(kStranger) + "\n");
         std::filesystem::rename(dir.path() / "next.txt", dir.path() / kListFile);
       },
       false, false},
      {"one 64 MiB line", [](auto& dir) { dir.Write(kListFile, std::string(64 << 20, '7')); },
       false, false},
      {"NUL bytes", [&](auto& dir) { dir.Write(kListFile, listed + std::string("\0\n", 2)); },
       false, false},
  };
  // Written once; no case touches the config.
  dir_.Write(kConfigFile, R"({"Interval": 0})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with the file holding kListed alone.
    dir_.Remove(kListFile);
    dir_.Write(kListFile, listed + "\n");
    sink_ = std::make_shared<testing_support::TestSink>();
    StartOrFail();
    ASSERT_TRUE(server_->Join(kListed));
    c.fault(dir_);
    // Two joins, and each reads the file again; with a missing file each writes its own not-found
    // line.
    EXPECT_EQ(server_->Join(kListed), c.listed_after);
    EXPECT_EQ(server_->Join(kListed), c.listed_after);
    const auto lines = PluginLines();
    EXPECT_EQ(lines.size(), c.logs_not_found ? 2u : 0u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ExpectLine(i, "info", "PlayersWardlaneList.txt not found here: " + ListPath() + " ");
    }
    ExpectNoLiveGameMemory();
  }
}

// Without Permissions nothing is granted: only the list admits, and the three joins write at most
// one error line.
TEST_F(PluginTest, PermissionsAbsentMeansNoGrants) {
  dir_.Write(kListFile, std::to_string(kListed) + "\n");
  ASSERT_TRUE(Start(/*with_permissions=*/false).started);
  EXPECT_TRUE(server_->Join(kListed));
  EXPECT_FALSE(server_->Join(kStranger));
  EXPECT_FALSE(server_->Join(std::nullopt));
  const auto lines = PluginLines();
  ASSERT_EQ(lines.size(), 1u) << "one error line at most";
  EXPECT_NE(lines[0].find("[error]"), std::string::npos);
}

TEST_F(PluginTest, FailuresInTheGameDoNotEscape) {
  dir_.Write(kListFile, std::to_string(kListed) + "\n");
  StartOrFail();
  auto& faults = server_->game();
  // The game fails to give the player's id: the listed player is refused, and no player query is
  // made, with no id to ask about.
  faults.fail_player_id = true;
  const std::uint64_t player_queries = server_->PlayerQueries();
  EXPECT_FALSE(server_->Join(kListed)) << "no id: nothing to look up";
  EXPECT_EQ(server_->PlayerQueries(), player_queries) << "nor a player to ask about";
  // A group grant still admits, since it needs no id.
  server_->SetGroupPermission("Guest", "Wardlane.Allow", true);
  EXPECT_TRUE(server_->Join(kListed)) << "the group grant needs no id";
  faults.fail_player_id = false;
  server_->SetGroupPermission("Guest", "Wardlane.Allow", false);

  // Chat sends fail; both reloads, the good one and the failed one, are still handled.
  faults.fail_chat = true;
  EXPECT_TRUE(server_->Console(kListed, "Wardlane.ReloadConfig").handled);
  dir_.Remove(kConfigFile);
  EXPECT_TRUE(server_->Console(kListed, "Wardlane.ReloadConfig").handled);
  faults.fail_chat = false;

  // The RCON reply fails to send; the command is still handled.
  faults.fail_rcon = true;
  EXPECT_TRUE(server_->Rcon("Wardlane.ReloadConfig").handled);
  faults.fail_rcon = false;

  const auto lines = PluginLines();
  // Two failed id fetches, two failed chat sends, the failed reload's own text, the failed reply,
  // and the failed reload over RCON.
  ASSERT_EQ(lines.size(), 7u);
  for (const auto& line : lines) EXPECT_NE(line.find("[error]"), std::string::npos) << line;
  // After all these faults the plug-in still admits a listed player.
  EXPECT_TRUE(server_->Join(kListed));
}

// Each query's strings are built for it and given back before the next query's are built.
TEST_F(PluginTest, EachQueryHoldsOnlyItsOwnStrings) {
  StartOrFail();
  server_->Join(kStranger);  // the list is read first here; the join below finds no reload due
  auto& game = server_->game();
  // From here each allocator call and query is recorded in order.
  game.calls.clear();
  game.keep_calls = true;
  EXPECT_FALSE(server_->Join(kStranger));
  game.keep_calls = false;
  // The order of the calls, not the sizes the growth rule gives (its own test has those).
  std::vector<std::string> calls;
  // Each record starts with the call's name; the text after the first space is dropped.
  for (const std::string& call : game.calls) calls.push_back(call.substr(0, call.find(' ')));
  // Two strings made, the group query, both freed; then one string, the player query and its free,
  // so no string outlives its query.
  const std::vector<std::string> expected = {
      "malloc", "malloc", "group", "free", "free",  // "Guest", "Wardlane.Allow", the group query
      "malloc", "player", "free",                   // "Wardlane.Allow", the player query
  };
  EXPECT_EQ(calls, expected);
}

// Before the plug-in starts the host's lines carry a date like YYYY-MM-DD HH:MM:SS; after it
// starts, the same host line carries the plug-in's MM/DD/YY HH:MM form.
TEST_F(PluginTest, HostLinesKeepTheirPatternUntilThePluginSetsItsOwn) {
  const std::regex host_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[ArkApi\]\[info\] host line\r\n)");
  const std::regex plugin_form(R"(\d\d/\d\d/\d\d \d\d:\d\d \[ArkApi\]\[info\] host line\r\n)");
  // A server that is never started: only the host logs.
  server_ = std::make_unique<standin::Server>(standin::Server::Options{.sinks = {sink_}});
  server_->framework().Log().info("host line");
  ASSERT_EQ(sink_->lines().size(), 1u);
  EXPECT_TRUE(std::regex_match(sink_->lines()[0], host_line)) << sink_->lines()[0];

  // Start replaces the server but keeps sink_, so its first line is still there.
  StartOrFail();
  server_->framework().Log().info("host line");
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 4u);  // the host's line, its load lines (Permissions, Wardlane), its line
  EXPECT_TRUE(std::regex_match(lines[3], plugin_form))
      << "the sinks are shared, and so is the pattern set on them: " << lines[3];
}

#if !defined(_WIN32)
// Only a regular file is read: anything else would hang the join check (a FIFO without a writer)
// or fill memory (a device without an end).
TEST_F(PluginTest, OnlyRegularFilesAreRead) {
  // Each target is reached through a symlink put first where the list and then where the config
  // belongs; only the link to a regular file is followed and read.
  const std::filesystem::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path regular = dir_.path() / "regular.txt";
  struct Case {
    const char* name;
    std::filesystem::path target;
    bool read;
  };
  const Case cases[] = {
      {"a FIFO", fifo, false},
      {"a character device", "/dev/zero", false},
      {"a link to a regular file", regular, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write(kConfigFile, R"({"Interval": 0})");
    dir_.Write(kListFile, std::to_string(kListed) + "\n");
    sink_ = std::make_shared<testing_support::TestSink>();
    StartOrFail();
    ASSERT_TRUE(server_->Join(kListed));

    // Rewritten each round, so the link to it yields kStranger's list.
    dir_.Write("regular.txt", std::to_string(kStranger) + "\n");
    dir_.Remove(kListFile);
    std::filesystem::create_symlink(c.target, dir_.path() / kListFile);
    // A list that is read admits kStranger and drops kListed; a refused one keeps the last list
    // and logs a not-found line for each of the two joins.
    EXPECT_EQ(server_->Join(kStranger), c.read);
    EXPECT_EQ(server_->Join(kListed), !c.read) << "the last list stays in force";
    const auto lines = PluginLines();
    ASSERT_EQ(lines.size(), c.read ? 0u : 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ExpectLine(i, "info", "PlayersWardlaneList.txt not found here: " + ListPath() + " ");
    }

    // The same file now holds a valid config with Interval 5, reachable only through the link.
    dir_.Write("regular.txt", R"({"Interval": 5})");
    dir_.Remove(kConfigFile);
    std::filesystem::create_symlink(c.target, dir_.path() / kConfigFile);
    const auto reply = server_->Rcon("Wardlane.ReloadConfig");
    ASSERT_EQ(reply.replies.size(), 1u);
    EXPECT_EQ(reply.replies[0].text, c.read ? "Reloaded config" : "Can't open config.json");
    // Both links are removed so the next round can write real files.
    dir_.Remove(kConfigFile);
    dir_.Remove(kListFile);
  }
}

// The framework exports GetAddress taking the name as a std::string: a plug-in built against any
// other form must fail to load rather than call into the wrong function.
TEST_F(PluginTest, PluginBuiltAgainstAnotherGetAddressDoesNotLoad) {
  // No Permissions path is given; the plug-in at this path is built against another form of
  // GetAddress, and its load error names it.
  server_ = std::make_unique<standin::Server>(standin::Server::Options{
      .dir = dir_.str(), .plugin_path = WARDLANE_WRONG_FORM_PLUGIN_PATH, .sinks = {sink_}});
  const auto result = server_->Start();
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.error.find("GetAddress"), std::string::npos) << result.error;
}
#endif

}  // namespace
