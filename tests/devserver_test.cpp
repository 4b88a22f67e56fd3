// Scripted sessions with the development server: what an operator types, what it prints.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::kConfigFile;
using testing_support::kListFile;
using Lines = std::vector<std::string>;

// The host's line when it has loaded the plug-in, with the name and version of its PluginInfo.json.
const std::string kLoaded = "TIME [ArkApi][info] Loaded plugin Wardlane V" WARDLANE_VERSION;
// The framework loads the Permissions plug-in first, as a server does.
const std::string kPermissionsLoaded = "TIME [ArkApi][info] Loaded plugin Permissions";

// The fingerprints in the log are those `xxhsum -H3` prints for the files ("76561198000000001\r\n":
// 5d7af02df076cadb, "7\n": 80010a5332859983).

// Log lines with their time replaced, so that sessions compare exactly.
std::string WithoutTime(const std::string& line) {
  // The plug-in's time form, or the host's own before the plug-in has set its pattern.
  static const std::regex time(R"(^(\d\d/\d\d/\d\d \d\d:\d\d|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) )");
  return std::regex_replace(line, time, "TIME ");
}

class Session {
 public:
  Session(const testing_support::TempDir& dir, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {WARDLANE_DEVSERVER_PATH, "--dir", dir.str()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<testing_support::ChildProcess>(argv);
    for (std::string line; (line = process_->ReadLine()) != "ready";) {
      startup_.push_back(WithoutTime(line));
    }
  }

  // What one command printed, log lines included. A "stats" line after it marks its end.
  Lines Do(const std::string& command) {
    process_->Write(command + "\nstats\n");
    Lines out;
    for (std::string line; !(line = process_->ReadLine()).starts_with("stats game-join-check=");) {
      out.push_back(WithoutTime(line));
    }
    return out;
  }

  // Quits, and checks that the server ends cleanly with nothing of the game allocator left live.
  void Quit() {
    process_->Write("stats\nquit\n");
    const std::string last = process_->ReadLine();
    EXPECT_TRUE(last.ends_with(" live-blocks=0")) << last;
    EXPECT_EQ(process_->Wait(), 0);
  }

  const Lines& startup() const { return startup_; }
  testing_support::ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<testing_support::ChildProcess> process_;
  Lines startup_;
};

class DevserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write(kConfigFile, R"({"Interval": 60})");
    dir_.Write(kListFile, "76561198000000001\r\n");
  }
  std::string ListPath() const { return (dir_.path() / kListFile).string(); }
  // The temporary files of edits beside the list.
  int Temporaries() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      count += name.starts_with(std::string(".") + kListFile + ".") && name.ends_with(".tmp");
    }
    return count;
  }

  testing_support::TempDir dir_;
};

TEST_F(DevserverTest, StartsWithTheWorldAndDecidesJoins) {
  Session s(dir_);
  EXPECT_EQ(s.startup(),
            (Lines{kPermissionsLoaded, kLoaded, "TIME [Vudedoduz][info] Loading initial list...",
                   "TIME [Vudedoduz][info] Loaded 1 entry from PlayersWardlaneList.txt "
                   "(fingerprint 5d7af02df076cadb)"}));
  // A refusal is logged, once a minute at most for one player.
  const std::string refused_5 = "TIME [Vudedoduz][info] Refused 5: no grant and not listed";
  const std::string refused_0 = "TIME [Vudedoduz][info] Refused 0: no grant and not listed";
  const std::pair<const char*, Lines> session[] = {
      {"join 76561198000000001", {"join 76561198000000001: admitted"}},
      {"join 5", {refused_5, "join 5: refused"}},
      {"join -", {refused_0, "join -: refused"}},
      {"grant player 5 Wardlane.Allow", {"ok"}},
      {"join 5", {"join 5: admitted"}},
      {"revoke player 5 Wardlane.Allow", {"ok"}},
      {"join 5", {"join 5: refused"}},
      {"grant group Guest Wardlane.Allow", {"ok"}},
      {"join 5", {"join 5: admitted"}},
      {"join -", {"join -: admitted"}},
      {"revoke group Guest Wardlane.Allow", {"ok"}},
      {"join -", {"join -: refused"}},
  };
  for (const auto& [command, output] : session) EXPECT_EQ(s.Do(command), output) << command;
  EXPECT_EQ(s.Do("stats"), Lines{});
  s.Quit();
}

TEST_F(DevserverTest, ListEditsCountAtTheNextDueReload) {
  dir_.Write(kConfigFile, R"({"Interval": 1})");
  Session s(dir_);
  EXPECT_EQ(s.Do("join 7"), (Lines{"TIME [Vudedoduz][info] Refused 7: no grant and not listed",
                                   "join 7: refused"}));
  dir_.Write(kListFile, "7\n");
  EXPECT_EQ(s.Do("join 7"), Lines{"join 7: refused"}) << "not due yet";
  EXPECT_EQ(s.Do("sleep 1.1"), Lines{});
  EXPECT_EQ(s.Do("join 7"),
            (Lines{"TIME [Vudedoduz][info] Loaded 1 entry from PlayersWardlaneList.txt "
                   "(fingerprint 80010a5332859983)",
                   "join 7: admitted"}));
  s.Quit();
}

TEST_F(DevserverTest, MissingListFile) {
  dir_.Remove(kListFile);
  Session s(dir_);
  const std::string not_found =
      "TIME [Vudedoduz][info] PlayersWardlaneList.txt not found here: " + ListPath() + " ";
  EXPECT_EQ(s.startup(), (Lines{kPermissionsLoaded, kLoaded,
                                "TIME [Vudedoduz][info] Loading initial list...", not_found}));
  EXPECT_EQ(s.Do("join 76561198000000001"),
            (Lines{"TIME [Vudedoduz][info] Refused 76561198000000001: no grant and not listed",
                   "join 76561198000000001: refused"}));
  EXPECT_EQ(s.Do("initworld"), (Lines{"TIME [Vudedoduz][info] Loading initial list...", not_found,
                                      "initworld: true"}));
  s.Quit();
}

// help lists what the framework has registered, so it never falls behind the plug-in's commands;
// an unloaded plug-in's commands leave the list with it.
TEST_F(DevserverTest, HelpListsTheRegisteredCommands) {
  Session s(dir_);
  const auto registered = [](const Lines& help, const std::string& heading) {
    Lines names;
    auto line = std::find(help.begin(), help.end(), heading);
    if (line == help.end()) return names;
    while (++line != help.end() && line->starts_with("  ")) names.push_back(line->substr(2));
    return names;
  };
  const Lines help = s.Do("help");
  const Lines console = registered(help, "registered now, after console ID|-:");
  for (const char* command : {"plugins.unload", "plugins.load", "Wardlane.ReloadConfig",
                              "Wardlane.Check", "Wardlane.ReloadList", "Wardlane.Refused",
                              "Wardlane.Add", "Wardlane.Remove", "Wardlane.Status"}) {
    EXPECT_NE(std::find(console.begin(), console.end(), command), console.end()) << command;
  }
  const Lines rcon = registered(help, "registered now, after rcon:");
  EXPECT_EQ(rcon.size(), console.size() - 2) << "all of the plug-in's, none of the framework's";
  s.Do("plugins.unload Wardlane");
  EXPECT_EQ(registered(s.Do("help"), "registered now, after console ID|-:"),
            (Lines{"plugins.unload", "plugins.load"}));
  s.Quit();
}

TEST_F(DevserverTest, ReloadFromConsoleAndRcon) {
  Session s(dir_);
  EXPECT_EQ(s.Do("console 5 Wardlane.ReloadConfig"), Lines{"chat 5 [0 1 0 1] Reloaded config"});
  EXPECT_EQ(s.Do("console - Wardlane.ReloadConfig"), Lines{"(no player: the reply goes nowhere)"});
  EXPECT_EQ(s.Do("rcon Wardlane.ReloadConfig"), Lines{"rcon id=1 type=0: Reloaded config"});

  dir_.Remove(kConfigFile);
  EXPECT_EQ(s.Do("console 5 Wardlane.ReloadConfig"),
            (Lines{"chat 5 [1 0 0 1] Failed to reload config",
                   "TIME [Vudedoduz][error] Can't open config.json"}));
  EXPECT_EQ(s.Do("rcon Wardlane.ReloadConfig"),
            (Lines{"TIME [Vudedoduz][error] Can't open config.json",
                   "rcon id=2 type=0: Can't open config.json"}));

  dir_.Write(kConfigFile, "{\"Interval\": ");
  const Lines broken = s.Do("rcon Wardlane.ReloadConfig");
  ASSERT_EQ(broken.size(), 2u);
  const std::string text = broken[0].substr(std::string("TIME [Vudedoduz][error] ").size());
  EXPECT_NE(text.find("parse_error"), std::string::npos) << text;
  EXPECT_EQ(broken[1], "rcon id=3 type=0: " + text);

  EXPECT_EQ(s.Do("console 5 nothing.here"), Lines{"unknown command"});
  EXPECT_EQ(s.Do("rcon nothing.here"), Lines{"unknown command"});
  s.Quit();
}

TEST_F(DevserverTest, PluginThatFailsToStartLeavesTheServerRunning) {
  dir_.Remove(kConfigFile);
  Session s(dir_);
  ASSERT_EQ(s.startup().size(), 2u);
  EXPECT_EQ(s.startup()[0], kPermissionsLoaded);
  EXPECT_EQ(s.startup()[1],
            "TIME [ArkApi][error] Failed to load plugin Wardlane: Can't open config.json");
  EXPECT_EQ(s.Do("join 76561198000000001"), Lines{"join 76561198000000001: refused"});
  EXPECT_EQ(s.Do("console 5 Wardlane.ReloadConfig"), Lines{"unknown command"});
  EXPECT_EQ(s.Do("rcon Wardlane.ReloadConfig"), Lines{"unknown command"});
  const Lines stats = s.Do("initworld");
  EXPECT_EQ(stats, Lines{"initworld: true"});
  s.process().Write("stats\nquit\n");
  EXPECT_EQ(s.process().ReadLine(),
            "stats game-join-check=1 init-world=2 lookups=0 mallocs=0 frees=0 live-blocks=0");
  EXPECT_EQ(s.process().Wait(), 0);
}

TEST_F(DevserverTest, BadLinesAreAnsweredAndChangeNothing) {
  Session s(dir_, {"--no-permissions"});
  const char* const bad[] = {
      "frobnicate",
      "join",
      "join 12x",
      "join -1",
      "join 99999999999999999999",
      "join 1 2",
      "grant group Guest Wardlane.Allow",
      "grant",
      "console",
      "console x y",
      "rcon",
      "sink",
      "sink remove x",
      "sleep",
      "sleep forever",
      "sleep -1",
      "quit now",
      "exit 0",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    const Lines out = s.Do(line);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].starts_with("error: ")) << out[0];
  }
  EXPECT_EQ(s.Do(""), Lines{});
  // What the operator typed comes back cut at 200 bytes, with control and non-ASCII bytes escaped.
  EXPECT_EQ(s.Do("join \x1b[2J\xC3\xA9"),
            Lines{R"(error: not a player id (decimal, or - for none): \x1B[2J\xC3\xA9)"});
  const Lines long_line = s.Do(std::string(300, 'x'));
  ASSERT_EQ(long_line.size(), 1u);
  EXPECT_EQ(long_line[0], "error: unknown command '" + std::string(200, 'x') + "...' (try help)");
  EXPECT_EQ(s.Do("join 76561198000000001"),
            (Lines{"TIME [Vudedoduz][error] Permissions plug-in not found: permission grants are "
                   "not checked",
                   "join 76561198000000001: admitted"}));
  s.Quit();
}

TEST_F(DevserverTest, SinkAddedLaterGetsHostLinesOnly) {
  Session s(dir_);
  const std::string log = (dir_.path() / "late.log").string();
  EXPECT_EQ(s.Do("sink add " + log), Lines{"ok"});
  EXPECT_EQ(s.Do("initworld").back(), "initworld: true");
  s.Quit();
  std::ifstream in(log);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.find("Vudedoduz"), std::string::npos) << content;
}

TEST_F(DevserverTest, PluginsUnloadAndLoadOnTheConsole) {
  Session s(dir_);
  EXPECT_EQ(s.Do("join 76561198000000001"), Lines{"join 76561198000000001: admitted"});
  EXPECT_EQ(s.Do("plugins.unload Wardlane"),
            (Lines{"TIME [Vudedoduz][info] Unloaded",
                   "TIME [ArkApi][info] Unloaded plugin Wardlane", "plugins.unload Wardlane: ok"}));
  EXPECT_EQ(s.Do("join 76561198000000001"), Lines{"join 76561198000000001: refused"})
      << "the game's own check";
  EXPECT_EQ(s.Do("console 5 Wardlane.Check 1"), Lines{"unknown command"});
  EXPECT_EQ(s.Do("rcon Wardlane.Refused"), Lines{"unknown command"});
  EXPECT_EQ(s.Do("plugins.unload Wardlane"), Lines{"plugins.unload Wardlane: failed: not loaded"});
  EXPECT_EQ(s.Do("plugins.load Wardlane"), (Lines{kLoaded, "plugins.load Wardlane: ok"}));
  EXPECT_EQ(s.Do("join 76561198000000001"),
            (Lines{"TIME [Vudedoduz][info] Loaded 1 entry from PlayersWardlaneList.txt "
                   "(fingerprint 5d7af02df076cadb)",
                   "join 76561198000000001: admitted"}))
      << "read afresh at the first join";
  // The framework's own commands reach it from the game console too, its outcome in its log.
  EXPECT_EQ(
      s.Do("console 5 plugins.unload Wardlane"),
      (Lines{"TIME [Vudedoduz][info] Unloaded", "TIME [ArkApi][info] Unloaded plugin Wardlane",
             "TIME [ArkApi][info] plugins.unload Wardlane: ok"}));
  EXPECT_EQ(s.Do("console 5 plugins.load Wardlane"),
            (Lines{kLoaded, "TIME [ArkApi][info] plugins.load Wardlane: ok"}));
  EXPECT_EQ(s.Do("plugins.load Other"),
            Lines{"plugins.load Other: failed: no plug-in of that name"});
  EXPECT_EQ(s.Do("plugins.load"), Lines{"error: usage: plugins.load NAME"});
  s.Quit();
}

// An update dropped beside the library, as operators update a running server: the framework
// notices it within a few seconds and loads it in place of the old build.
TEST_F(DevserverTest, UpdateDroppedBesideThePluginIsApplied) {
  const auto plugin_dir = dir_.path() / "ArkApi" / "Plugins" / "Wardlane";
  const std::string library = std::filesystem::path(WARDLANE_PLUGIN_PATH).filename().string();
  std::filesystem::copy_file(WARDLANE_PLUGIN_PATH, plugin_dir / library);
  Session s(dir_, {"--plugin", (plugin_dir / library).string()});
  EXPECT_EQ(s.Do("join 5").back(), "join 5: refused");
  std::filesystem::copy_file(WARDLANE_ADMIT_ALL_PLUGIN_PATH, plugin_dir / (library + ".ArkApi"));
  std::string line;
  do {
    line = s.process().ReadLine(std::chrono::seconds(10));
  } while (line.find("plugins.reload") == std::string::npos);
  EXPECT_EQ(line, "plugins.reload Wardlane: ok");
  EXPECT_EQ(s.Do("join 5"), Lines{"join 5: admitted"}) << "the new build answers";
  EXPECT_FALSE(std::filesystem::exists(plugin_dir / (library + ".ArkApi")));
  s.Quit();
}

TEST_F(DevserverTest, LogFileAndEndOfInput) {
  const std::string log = (dir_.path() / "server.log").string();
  testing_support::ChildProcess process(
      {WARDLANE_DEVSERVER_PATH, "--dir", dir_.str(), "--log-file", log});
  process.Write("join 5\n");
  process.CloseInput();
  const Lines out = process.ReadToEnd();
  EXPECT_EQ(process.Wait(), 0) << "end of input quits";
  EXPECT_NE(std::find(out.begin(), out.end(), "join 5: refused"), out.end());
  std::ifstream in(log);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("[Vudedoduz][info] Loading initial list...\r\n"), std::string::npos);
}

// --- Edits of the list file by real processes ---

using testing_support::FileText;

// The server killed at random moments while it adds and removes players: after each kill the file
// is a whole version of the list, the one before some command or the one after it.
TEST_F(DevserverTest, AKilledServerLeavesAWholeVersionOfTheList) {
  const auto path = dir_.path() / kListFile;
  dir_.Write(kListFile, "# ours\n");
  std::mt19937 random(11);
  std::uint64_t next_id = 1000;
  int changed_runs = 0;
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    // The commands of this run, and the version of the file after each (the edits are simple on a
    // file of plain lines: an id added at the end, or taken out).
    std::vector<std::string> versions = {FileText(path)};
    std::string commands;
    std::vector<std::uint64_t> listed;
    for (int i = 0; i < 40; ++i) {
      std::string version = versions.back();
      if (i % 3 == 2) {
        const std::uint64_t id = listed[random() % listed.size()];
        commands += "console 5 Wardlane.Remove " + std::to_string(id) + "\n";
        const std::string line = std::to_string(id) + "\n";
        for (std::size_t at; (at = version.find(line)) != std::string::npos;)
          version.erase(at, line.size());
      } else {
        const std::uint64_t id = next_id++;
        listed.push_back(id);
        commands += "console 5 Wardlane.Add " + std::to_string(id) + "\n";
        version += std::to_string(id) + "\n";
      }
      versions.push_back(version);
    }
    testing_support::ChildProcess server({WARDLANE_DEVSERVER_PATH, "--dir", dir_.str()});
    while (server.ReadLine() != "ready") {
    }
    server.Write(commands);
    // Killed some time after its first edit, whatever the speed of this build.
    while (!server.ReadLine().starts_with("chat 5 ")) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
    server.Kill();
    const std::string now = FileText(path);
    EXPECT_NE(std::find(versions.begin(), versions.end(), now), versions.end())
        << "not a whole version: " << now;
    if (std::find(versions.begin(), versions.end(), now) == versions.end()) break;
    changed_runs += now != versions.front();
    // A kill may leave its temporary file; the next edit, under the lock, removes every earlier
    // one.
    EXPECT_LE(Temporaries(), 1) << "kills leave no pile of temporary files";
  }
  EXPECT_GT(changed_runs, 5) << "the kills came while the server was editing";
  Session s(dir_);
  s.Do("console 5 Wardlane.Add 5");
  EXPECT_EQ(Temporaries(), 0);
  s.Quit();
}

// Two servers on one folder add 500 players each, in bursts, while a third party now and then
// rewrites a comment line (taking the lock, as a cooperating tool does): nothing is lost.
TEST_F(DevserverTest, ServersSharingTheFileLoseNoneOfEachOthersChanges) {
  const auto path = dir_.path() / kListFile;
  dir_.Write(kListFile, "# edit 0\n");
  constexpr int kEach = 500;
  std::atomic<int> servers_done{0};
  std::atomic<int> last_comment{0};
  std::thread commenter([&] {
    for (int edit = 1; servers_done < 2; ++edit) {
      // Close-on-exec: a server started meanwhile must not inherit the lock.
      const int fd = open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      flock(fd, LOCK_EX);
      std::string text = FileText(path);
      text.replace(0, text.find('\n'), "# edit " + std::to_string(edit));
      const auto temporary = dir_.path() / "commenter.tmp";
      std::ofstream(temporary, std::ios::binary) << text;
      std::filesystem::rename(temporary, path);
      last_comment = edit;
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const auto run_server = [&](std::uint64_t first_id) {
    testing_support::ChildProcess server({WARDLANE_DEVSERVER_PATH, "--dir", dir_.str()});
    while (server.ReadLine() != "ready") {
    }
    std::vector<std::uint64_t> pending;
    for (int i = 0; i < kEach; ++i) pending.push_back(first_id + static_cast<std::uint64_t>(i));
    for (int round = 0; !pending.empty() && round < 5; ++round) {
      std::vector<std::uint64_t> again;
      for (std::size_t at = 0; at < pending.size(); at += 50) {  // a burst
        std::string burst;
        const std::size_t end = std::min(pending.size(), at + 50);
        for (std::size_t i = at; i < end; ++i) {
          burst += "console 5 Wardlane.Add " + std::to_string(pending[i]) + "\n";
        }
        server.Write(burst + "stats\n");
        for (std::size_t i = at; i < end;) {
          const std::string line = server.ReadLine();
          if (line.starts_with("stats ")) break;
          if (!line.starts_with("chat 5 ")) continue;
          if (line.find(": added to ") == std::string::npos &&
              line.find(": already listed") == std::string::npos) {
            again.push_back(pending[i]);  // "being changed elsewhere": given again
          }
          ++i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      pending = again;
    }
    server.Write("quit\n");
    server.ReadToEnd();
    EXPECT_TRUE(pending.empty());
    ++servers_done;
  };
  std::thread first(run_server, 10'000);
  std::thread second(run_server, 20'000);
  first.join();
  second.join();
  commenter.join();

  const std::string text = FileText(path);
  EXPECT_TRUE(text.starts_with("# edit " + std::to_string(last_comment.load()) + "\n"))
      << "the comment is the writer's last: " << text.substr(0, 20);
  int missing = 0;
  for (int i = 0; i < kEach; ++i) {
    for (const std::uint64_t base : {10'000, 20'000}) {
      missing += text.find("\n" + std::to_string(base + static_cast<std::uint64_t>(i)) + "\n") ==
                 std::string::npos;
    }
  }
  EXPECT_EQ(missing, 0) << "of " << 2 * kEach << " ids";
}

}  // namespace
