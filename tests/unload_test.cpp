// Unloading the plug-in while the server runs, and loading it again: "plugins.unload NAME",
// "plugins.load NAME" and the automatic reloading of an update, as the framework does them. The
// stand-in framework reports whatever the plug-in leaves leading into its freed library.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "standin/framework/dynamic_library.h"
#include "tests/plugin_fixture.h"

namespace {

using testing_support::kConfigFile;
using testing_support::kListFile;
namespace fs = std::filesystem;

using testing_support::kListed;
using testing_support::kOperator;
using testing_support::kStranger;

// The library's file name in the plug-in folder, as the framework finds it.
const std::string kLibraryName = fs::path(WARDLANE_PLUGIN_PATH).filename().string();

class UnloadTest : public testing_support::PluginFixture {
 protected:
  void SetUp() override {
    dir_.Write(kConfigFile, R"({"Interval": 60})");
    dir_.Write(kListFile, std::to_string(kListed) + "\n");
    // The plug-in's own folder, as on a server: the library and its PluginInfo.json.
    plugin_dir_ = dir_.path() / "ArkApi" / "Plugins" / "Wardlane";
    fs::copy_file(WARDLANE_PLUGIN_PATH, plugin_dir_ / kLibraryName);
    fs::copy_file(fs::path(WARDLANE_PLUGIN_PATH).parent_path() / "PluginInfo.json",
                  plugin_dir_ / "PluginInfo.json");
    plugin_path_ = (plugin_dir_ / kLibraryName).string();
    // The Permissions plug-in in its own folder too, where an update can be dropped beside it.
    const fs::path permissions = fs::path(WARDLANE_PERMISSIONS_PATH);
    permissions_dir_ = dir_.path() / "ArkApi" / "Plugins" / "Permissions";
    fs::create_directories(permissions_dir_);
    fs::copy_file(permissions, permissions_dir_ / permissions.filename());
    permissions_path_ = (permissions_dir_ / permissions.filename()).string();
    own_commands_ = standin::Framework::Get().ConsoleCommandNames();
  }

  // Starts the plug-in, and notes the commands it registered: those the framework has now but for
  // its own.
  void StartAndNoteCommands() {
    ASSERT_TRUE(Start().started);
    commands_ = framework().ConsoleCommandNames();
    std::erase_if(commands_, [&](const std::string& name) {
      return std::find(own_commands_.begin(), own_commands_.end(), name) != own_commands_.end();
    });
    ASSERT_FALSE(commands_.empty());
    EXPECT_EQ(framework().RconCommandNames(), commands_) << "each on the console and on RCON";
  }
  void TearDown() override {
    if (server_ != nullptr) {
      EXPECT_TRUE(server_->game().allocator.live.empty());
    }
  }

  standin::Framework& framework() { return server_->framework(); }

  // "plugins.unload Wardlane" on the console: the outcome is the host's log line.
  std::string ConsoleUnload() { return Framework("plugins.unload Wardlane"); }
  std::string ConsoleLoad() { return Framework("plugins.load Wardlane"); }
  std::string Framework(const std::string& command) {
    const std::size_t before = HostLines().size();
    EXPECT_TRUE(server_->Console(kOperator, command).handled) << command;
    const auto lines = HostLines();
    return lines.size() > before ? lines.back() : "";
  }

  void ExpectNothingOfWardlaneInTheHost() {
    EXPECT_EQ(framework().HookCount(), 0u);
    ASSERT_FALSE(commands_.empty()) << "the commands are noted at a start first";
    for (const std::string& command : commands_) {
      SCOPED_TRACE(command);
      EXPECT_FALSE(framework().HasConsoleCommand(command));
      EXPECT_FALSE(framework().HasRconCommand(command));
      EXPECT_FALSE(server_->Console(kOperator, command).handled);
      EXPECT_FALSE(server_->Rcon(command).handled);
    }
  }

  // The library's exported unload step, as the framework finds it.
  static void (*UnloadStep(void* library))() {
    return reinterpret_cast<void (*)()>(standin::LibrarySymbol(library, "Plugin_Unload"));
  }

  // Whether the plug-in's library is in the process: on Linux, mapped from its file.
  bool LibraryInProcess() const {
#if defined(_WIN32)
    return GetModuleHandleA(plugin_path_.c_str()) != nullptr;
#else
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find(plugin_path_) != std::string::npos) return true;
    }
    return false;
#endif
  }

  fs::path plugin_dir_;
  fs::path permissions_dir_;
  std::vector<std::string> own_commands_;  // the framework's own
  std::vector<std::string> commands_;      // the plug-in's
};

TEST_F(UnloadTest, UnloadHandsTheGameBackAndALoadStartsAfresh) {
  StartAndNoteCommands();
  server_->InitWorld();
  EXPECT_TRUE(server_->Join(kListed));
  EXPECT_FALSE(server_->Join(kStranger));
  const std::uint64_t group_queries = server_->GroupQueries();
  const std::uint64_t game_checks = server_->game().game_join_checks;
  const std::uint64_t init_worlds = server_->game().init_worlds;

  EXPECT_TRUE(
      std::regex_search(ConsoleUnload(), std::regex(R"(plugins.unload Wardlane: ok\r?\n)")));
  EXPECT_FALSE(LibraryInProcess()) << "the library has left the process";
  const auto plugin_lines = PluginLines();
  ASSERT_FALSE(plugin_lines.empty());
  EXPECT_NE(plugin_lines.back().find("[Vudedoduz][info] Unloaded"), std::string::npos);
  for (const auto& line : HostLines()) {
    EXPECT_EQ(line.find("left"), std::string::npos) << "nothing left behind: " << line;
  }

  ExpectNothingOfWardlaneInTheHost();
  EXPECT_FALSE(server_->Join(kListed)) << "the game's own check answers";
  EXPECT_EQ(server_->game().game_join_checks, game_checks + 1);
  EXPECT_EQ(server_->GroupQueries(), group_queries) << "Wardlane is asked nothing";
  EXPECT_TRUE(server_->InitWorld());
  EXPECT_EQ(server_->game().init_worlds, init_worlds + 1);

  dir_.Write(kListFile, std::to_string(kStranger) + "\n");
  // A logger of the channel's name, registered by someone else meanwhile, is no obstacle.
  spdlog::register_logger(std::make_shared<spdlog::logger>("Vudedoduz"));
  EXPECT_NE(ConsoleLoad().find("plugins.load Wardlane: ok"), std::string::npos);
  EXPECT_TRUE(LibraryInProcess());
  EXPECT_TRUE(server_->Join(kStranger)) << "the list is read again at the first join";
  EXPECT_FALSE(server_->Join(kListed));
  const auto refused = server_->Rcon("Wardlane.Refused");
  ASSERT_EQ(refused.replies.size(), 1u);
  EXPECT_NE(refused.replies[0].text.find(std::to_string(kListed)), std::string::npos);
  EXPECT_EQ(refused.replies[0].text.find(std::to_string(kStranger)), std::string::npos)
      << "the refusal before the unload is forgotten";
  EXPECT_EQ(framework().HookCount(), 2u);
}

TEST_F(UnloadTest, UnloadIsSafeInEveryState) {
  struct Case {
    const char* name;
    bool with_permissions;
  };
  StartAndNoteCommands();
  for (const Case& c : {Case{"with Permissions", true}, Case{"without Permissions", false}}) {
    SCOPED_TRACE(c.name);
    sink_ = std::make_shared<testing_support::TestSink>();
    ASSERT_TRUE(Start(c.with_permissions).started);
    server_->Join(kStranger);
    // The framework's own unload calls Plugin_Unload once more after these two.
    void* library = standin::OpenLibrary(plugin_path_, false);
    ASSERT_NE(library, nullptr);
    const auto unload = UnloadStep(library);
    ASSERT_NE(unload, nullptr);
    unload();
    ExpectNothingOfWardlaneInTheHost();
    unload();
    standin::CloseLibrary(library);
    const auto result = framework().UnloadPlugin("Wardlane");
    EXPECT_TRUE(result.unloaded);
    EXPECT_TRUE(result.left_behind.empty());
    EXPECT_FALSE(server_->Join(kListed)) << "the game's own check answers";
    std::size_t unloaded = 0;
    for (const auto& line : PluginLines()) unloaded += line.find("] Unloaded") != std::string::npos;
    EXPECT_EQ(unloaded, 1u) << "one Unloaded line, whatever the number of calls";
  }
}

#if !defined(_WIN32)
// On Windows a failed attach fails the load, and the loader frees the library with no unload call;
// here the library stays loaded when nobody frees it, and its unload step must still be safe.
TEST_F(UnloadTest, UnloadAfterAStartUpThatFailedOnConfig) {
  StartAndNoteCommands();
  server_.reset();
  sink_ = std::make_shared<testing_support::TestSink>();
  dir_.Remove(kConfigFile);
  server_ = std::make_unique<standin::Server>(
      standin::Server::Options{.dir = dir_.str(), .sinks = {sink_}});
  void* library = standin::OpenLibrary(plugin_path_, false);  // start-up runs, and fails
  ASSERT_NE(library, nullptr);
  ExpectNothingOfWardlaneInTheHost();
  const auto unload = UnloadStep(library);
  ASSERT_NE(unload, nullptr);
  unload();
  unload();
  ExpectNothingOfWardlaneInTheHost();
  EXPECT_TRUE(sink_->lines().empty()) << "no log channel was made, so nothing is said";
  standin::CloseLibrary(library);
}
#endif

// A start-up that fails at any step after the log channel exists takes out what it had put in:
// the host is as it was before.
TEST_F(UnloadTest, StartUpThatFailsPartWayLeavesNothingBehind) {
  // A start-up that fails nowhere, for the count of the service calls it makes.
  StartAndNoteCommands();
  const int service_calls = framework().ServiceCalls();
  EXPECT_EQ(static_cast<std::size_t>(service_calls), 2 + 2 * commands_.size())
      << "two hooks, each command on both sides";
  const std::regex host_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[ArkApi\]\[info\] after\r\n)");
  for (int failing = 0; failing < service_calls; ++failing) {
    SCOPED_TRACE(failing);
    sink_ = std::make_shared<testing_support::TestSink>();
    server_.reset();
    server_ = std::make_unique<standin::Server>(
        standin::Server::Options{.dir = dir_.str(), .plugin_path = plugin_path_, .sinks = {sink_}});
    server_->framework().FailServiceCall(failing);
    const auto result = server_->Start();
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error, "the host refused the operation");
    ExpectNothingOfWardlaneInTheHost();
    EXPECT_FALSE(LibraryInProcess());
    EXPECT_TRUE(PluginLines().empty());
    for (const auto& line : HostLines()) EXPECT_EQ(line.find("left"), std::string::npos) << line;
    framework().Log().info("after");
    EXPECT_TRUE(std::regex_match(sink_->lines().back(), host_form))
        << "the sinks keep the host's own pattern: " << sink_->lines().back();
    EXPECT_FALSE(server_->Join(kListed));
  }
}

// Load, joins and every command, unload, many times over: nothing grows, nothing is left behind.
// The sanitizer build runs it too, for leaks and uses after free.
TEST_F(UnloadTest, ManyUnloadsAndLoads) {
#if defined(_WIN32)
  constexpr int kCycles = 100;  // loading a DLL under Wine is slow
#else
  constexpr int kCycles = 1000;
#endif
  StartAndNoteCommands();
  const auto resident_kib = [] {
#if defined(_WIN32)
    return std::int64_t{0};
#else
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    std::int64_t resident = 0;
    statm >> pages >> resident;
    return resident * 4;
#endif
  };
  std::int64_t resident_after_warm_up = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    if (cycle == 50) resident_after_warm_up = resident_kib();
    ASSERT_TRUE(framework().UnloadPlugin("Wardlane").unloaded) << cycle;
    ASSERT_FALSE(server_->Join(kListed)) << cycle;
    ASSERT_TRUE(framework().LoadPluginByName("Wardlane").started) << cycle;
    ASSERT_TRUE(server_->Join(kListed)) << cycle;
    ASSERT_FALSE(server_->Join(kStranger)) << cycle;
    for (const std::string& command : commands_) {
      // The stranger is added and taken out again, so that each cycle starts from the same list.
      const std::string line = command + " " + std::to_string(kStranger);
      ASSERT_TRUE(server_->Console(kOperator, line).handled) << cycle << " " << command;
      ASSERT_EQ(server_->Rcon(line).replies.size(), 1u) << cycle << " " << command;
    }
  }
  for (const auto& line : HostLines()) ASSERT_EQ(line.find("left"), std::string::npos) << line;
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
  // A few pages of allocator noise, never a library or a state per cycle.
  EXPECT_LT(resident_kib() - resident_after_warm_up, 8 * 1024)
      << "resident memory grew over " << kCycles - 50 << " cycles";
#else
  (void)resident_after_warm_up;
#endif
}

// An update dropped beside the library is applied as the framework's automatic reloading does:
// unload, the file moved over the library, load. Here the update is a build that admits everyone.
TEST_F(UnloadTest, UpdateDroppedBesideTheLibraryIsLoadedInItsPlace) {
  ASSERT_TRUE(Start().started);
  EXPECT_FALSE(server_->Join(kStranger));
  EXPECT_TRUE(framework().ApplyUpdates().empty()) << "nothing to apply";

  const fs::path update = plugin_dir_ / (kLibraryName + ".ArkApi");
  fs::copy_file(WARDLANE_ADMIT_ALL_PLUGIN_PATH, update);
  EXPECT_FALSE(server_->Join(kStranger)) << "not applied until the framework looks";
  const auto applied = framework().ApplyUpdates();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].first, "Wardlane");
  EXPECT_TRUE(applied[0].second.started) << applied[0].second.error;
  EXPECT_FALSE(fs::exists(update));
  EXPECT_TRUE(server_->Join(kStranger)) << "the new build answers";
  EXPECT_EQ(framework().HookCount(), 1u);

  // And back: the new build unloads cleanly, and Wardlane starts as at a first load.
  fs::copy_file(WARDLANE_PLUGIN_PATH, update);
  ASSERT_EQ(framework().ApplyUpdates().size(), 1u);
  EXPECT_FALSE(server_->Join(kStranger));
  EXPECT_TRUE(server_->Join(kListed));
  EXPECT_EQ(framework().HookCount(), 2u);
  for (const auto& line : HostLines()) EXPECT_EQ(line.find("left"), std::string::npos) << line;
}

// A hook the host will not take off at unload is logged, and the unload goes on: the commands go,
// and the host reports what is left leading into the library.
TEST_F(UnloadTest, AHookTheHostKeepsIsLogged) {
  StartAndNoteCommands();
  framework().RefuseHookRemoval(true);
  const auto result = framework().UnloadPlugin("Wardlane");
  EXPECT_TRUE(result.unloaded);
  const std::vector<std::string> left = {
      "a hook on AShooterGameMode.IsPlayerControllerAllowedToWardlane",
      "a hook on UWorld.InitWorld"};
  EXPECT_EQ(result.left_behind, left);
  std::vector<std::string> errors;
  for (const auto& line : PluginLines()) {
    if (line.find("[Vudedoduz][error] ") != std::string::npos) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("] Could not remove the hook on UWorld.InitWorld\r\n"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[1].find("] Could not remove the hook on "
                           "AShooterGameMode.IsPlayerControllerAllowedToWardlane\r\n"),
            std::string::npos)
      << errors[1];
  EXPECT_NE(PluginLines().back().find("[Vudedoduz][info] Unloaded"), std::string::npos);
  for (const std::string& command : commands_) EXPECT_FALSE(framework().HasConsoleCommand(command));
  // The game would now jump into a library that is gone; the test stops here.
}

// The Permissions plug-in unloaded, loaded again and updated while the server runs: Wardlane asks
// it while it is there, says so while it is not, and never calls into a library that has gone
// (the sanitizer build runs this too).
TEST_F(UnloadTest, PermissionsMayComeAndGo) {
  ASSERT_TRUE(Start().started);
  server_->InitWorld();
  const std::string check = "Wardlane.Check " + std::to_string(kStranger);
  server_->SetPlayerPermission(kStranger, "Wardlane.Allow", true);
  EXPECT_TRUE(server_->Join(kStranger));

  EXPECT_NE(Framework("plugins.unload Permissions").find("plugins.unload Permissions: ok"),
            std::string::npos);
  EXPECT_FALSE(server_->PermissionsLoaded());
  EXPECT_FALSE(server_->Join(kStranger));
  EXPECT_TRUE(server_->Join(kListed));
  const auto refused = server_->Rcon(check);
  ASSERT_EQ(refused.replies.size(), 1u);
  EXPECT_TRUE(refused.replies[0].text.starts_with(
      std::to_string(kStranger) +
      ": refused: grants not checked (Permissions plug-in not found) and not listed"))
      << refused.replies[0].text;
  EXPECT_EQ(server_->Rcon("Wardlane.Status").replies.at(0).text.find("Permissions plug-in: found"),
            std::string::npos);

  EXPECT_NE(Framework("plugins.load Permissions").find("plugins.load Permissions: ok"),
            std::string::npos);
  EXPECT_FALSE(server_->Join(kStranger)) << "the grant went with the library";
  server_->SetPlayerPermission(kStranger, "Wardlane.Allow", true);
  EXPECT_TRUE(server_->Join(kStranger));
  EXPECT_EQ(server_->Rcon(check).replies.at(0).text,
            std::to_string(kStranger) + ": admitted: player holds Wardlane.Allow");

  // An update dropped beside it: unloaded, replaced and loaded again by the framework.
  const fs::path library = fs::path(permissions_path_);
  fs::copy_file(library, library.string() + ".ArkApi");
  const auto applied = framework().ApplyUpdates();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].first, "Permissions");
  EXPECT_TRUE(applied[0].second.started) << applied[0].second.error;
  EXPECT_FALSE(server_->Join(kStranger));
  server_->SetPlayerPermission(kStranger, "Wardlane.Allow", true);
  EXPECT_TRUE(server_->Join(kStranger));

  std::size_t absences = 0;
  for (const auto& line : PluginLines()) {
    absences += line.find("[error] Permissions plug-in not found") != std::string::npos;
  }
  EXPECT_EQ(absences, 1u) << "said once while it was gone";
}

// The stand-in's own check: what a plug-in leaves leading into its freed library is reported.
TEST_F(UnloadTest, HostReportsAHookAndACommandLeftBehind) {
  plugin_path_ = WARDLANE_LEAKY_PLUGIN_PATH;
  ASSERT_TRUE(Start().started);
  const std::string name = fs::path(plugin_path_).stem().string();
  const auto result = framework().UnloadPlugin(name);
  EXPECT_TRUE(result.unloaded);
  const std::vector<std::string> expected = {
      "a hook on AShooterGameMode.IsPlayerControllerAllowedToWardlane",
      "the console command Leaky.Command"};
  EXPECT_EQ(result.left_behind, expected);
  const auto lines = HostLines();
  std::size_t reported = 0;
  for (const auto& line : lines) {
    reported += line.find("[ArkApi][error] Plugin " + name + " left ") != std::string::npos;
  }
  EXPECT_EQ(reported, 2u);
  // The game would now jump into a library that is gone; the test stops here.
}

#if !defined(_WIN32)
// A formatter of the plug-in's own left in a host sink: the host's next line calls into the freed
// library.
TEST_F(UnloadTest, FormatterLeftBehindBreaksTheHostsNextLine) {
  plugin_path_ = WARDLANE_FORMATTER_PLUGIN_PATH;
  ASSERT_TRUE(Start().started);
  const std::string name = fs::path(plugin_path_).stem().string();
  EXPECT_DEATH(framework().UnloadPlugin(name), "");
  // Here, in the test's own process, the library is still loaded: its formatter goes first.
  sink_->set_formatter(standin::HostFormatter());
}
#endif

}  // namespace
