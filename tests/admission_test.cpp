// The admission logic linked in directly, on a state of the test's own, with the clock and the file
// read replaced where a test needs to control them.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "admission/commands/commands.h"
#include "admission/config.h"
#include "admission/join_check.h"
#include "admission/list/allow_list.h"
#include "admission/list_file_edit.h"
#include "admission/list_reload.h"
#include "admission/log.h"
#include "admission/names.h"
#include "admission/refusal_log.h"
#include "admission/state.h"
#include "admission/texts.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/system.h"
#include "standin/server/server.h"
#include "testing/plugin_log.h"
#include "testing/temp_dir.h"
#include "testing/test_sink.h"

namespace {

using namespace wardlane;
using testing_support::kConfigFile;
using testing_support::kListFile;

constexpr std::int64_t kSecond = host::kTicksPerSecond;

// A clock the test sets (or the real one), and the real file reads, counted, with an outcome forced
// where a test asks for one.
class TestSystem final : public host::System {
 public:
  std::int64_t now = 0;
  bool real_clock = false;
  mutable int list_reads = 0;
  host::ReadStatus forced_status = host::ReadStatus::kRead;
  host::BetweenLooks between_looks;

  // Faults for the edits of the list file: a step of the replacement that fails (a write stops
  // half-way), and a change made by someone else between an edit's read and its replacement.
  enum class Step { kNone, kCreate, kWrite, kFlush, kRename };
  Step failing = Step::kNone;
  std::function<void()> before_replace;
  bool mounted = false;  // the list file is a mount point of its own, as a container's may be

  std::int64_t Now() const override { return real_clock ? host::SystemTicks() : now; }
  host::FilePlace Locate(const std::string& path) const override {
    host::FilePlace place = host::LocateFile(path);
    place.mount_point = place.mount_point || mounted;
    return place;
  }
  host::ReplaceOutcome ReplaceWhole(const std::string& path, std::string_view bytes,
                                    const host::ReplaceHooks& hooks) const override {
    if (before_replace) before_replace();
    return host::System::ReplaceWhole(path, bytes, hooks);
  }
  bool CreateTemporary(host::TemporaryFile& file, bool* taken, std::string* reason) const override {
    if (failing != Step::kCreate) return System::CreateTemporary(file, taken, reason);
    *reason = "refused";
    return false;
  }
  bool WriteTemporary(host::TemporaryFile& file, std::string_view bytes,
                      std::string* reason) const override {
    if (failing != Step::kWrite) return System::WriteTemporary(file, bytes, reason);
    System::WriteTemporary(file, bytes.substr(0, bytes.size() / 2), reason);
    *reason = "a short write";
    return false;
  }
  bool FlushTemporary(host::TemporaryFile& file, std::string* reason) const override {
    if (failing != Step::kFlush) return System::FlushTemporary(file, reason);
    *reason = "refused";
    return false;
  }
  bool RenameTemporary(const host::TemporaryFile& file, const std::string& path,
                       std::string* reason) const override {
    if (failing != Step::kRename) return System::RenameTemporary(file, path, reason);
    *reason = "refused";
    return false;
  }
  host::ReadStatus ReadFile(const std::string& path, host::FileBytes& out,
                            const host::ReadOptions& options) const override {
    if (path.ends_with(kListFile)) ++list_reads;
    host::ReadOptions with_writer = options;
    with_writer.between_looks = between_looks;
    const host::ReadStatus status = host::ReadWholeFile(path, out, with_writer);
    return status == host::ReadStatus::kRead ? forced_status : status;
  }
};

class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.now = 1'000 * kSecond;
    testing_support::CreatePluginLog(PluginLog(), kLogChannel);
    state_.list.ScheduleReloadAt(system_.now);
  }
  void TearDown() override { EXPECT_TRUE(server_.game().allocator.live.empty()); }

  void Config(const std::string& text) { dir_.Write(kConfigFile, text); }
  // config.json into the settings in force, as start-up and Wardlane.ReloadConfig read it.
  void ReadConfig() { state_.plugin_config = wardlane::ReadConfig(system_, ConfigFilePath()); }
  void ReloadAllowList() { wardlane::ReloadAllowList(state_); }
  // Reads `config`, then loads `list` as the list in force.
  void Loaded(const std::string& config, const std::string& list) {
    Config(config);
    ReadConfig();
    List(list);
    ReloadAllowList();
  }
  void List(const std::string& text) { dir_.Write(kListFile, text); }
  bool Join(std::uint64_t id) { return JoinCheck(state_, server_.Player(id)); }
  // The log lines about the list file but for the lists taken (no Permissions library is loaded
  // here, which is logged too).
  std::vector<std::string> ListLines() {
    std::vector<std::string> lines;
    for (auto& line : sink_->lines()) {
      if (line.find(kListFile) != std::string::npos &&
          line.find("] Loaded ") == std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  std::vector<std::string> LoadedLines() {
    std::vector<std::string> lines;
    for (auto& line : sink_->lines()) {
      if (line.find("[info] Loaded ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  testing_support::TempDir dir_;
  std::shared_ptr<testing_support::TestSink> sink_ = std::make_shared<testing_support::TestSink>();
  standin::Server server_{{.dir = dir_.str(), .sinks = {sink_}}};
  TestSystem system_;
  AdmissionState state_{system_};
  // Named as the state's parts are, for the tests' sake.
  std::int64_t& fake_now = system_.now;
  int& list_reads = system_.list_reads;
  host::ReadStatus& forced_status = system_.forced_status;
  const AllowListStore& AllowList = state_.list.entries();
  std::int64_t NextReloadTime() const { return state_.list.next_reload_time(); }
};

TEST_F(AdmissionTest, ReloadIsDueExactlyAtNextReloadTime) {
  Config(R"({"Interval": 60})");
  ReadConfig();
  List("1\n");
  const std::int64_t due = fake_now + 5 * kSecond;
  state_.list.ScheduleReloadAt(due);

  fake_now = due - 1;
  EXPECT_FALSE(Join(1));
  EXPECT_EQ(list_reads, 0) << "one tick early";

  fake_now = due;
  EXPECT_TRUE(Join(1));
  EXPECT_EQ(list_reads, 1);
  EXPECT_EQ(NextReloadTime(), due + 60 * kSecond);

  fake_now = due + 60 * kSecond - 1;
  Join(1);
  EXPECT_EQ(list_reads, 1);
}

TEST_F(AdmissionTest, IntervalSetsTheNextReload) {
  struct Case {
    const char* config;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"{}", 60},
      {R"({"Interval": 0})", 0},
      {R"({"Interval": -15})", -15},
      {R"({"Interval": 30.7})", 30},
      {R"({"Interval": true})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Config(c.config);
    ReadConfig();
    ReloadAllowList();
    EXPECT_EQ(NextReloadTime(), fake_now + c.seconds * kSecond);
  }
}

TEST_F(AdmissionTest, ZeroOrNegativeIntervalRereadsAtEveryJoin) {
  for (const char* config : {R"({"Interval": 0})", R"({"Interval": -1})"}) {
    SCOPED_TRACE(config);
    Config(config);
    ReadConfig();
    list_reads = 0;
    List("1\n");
    EXPECT_TRUE(Join(1));
    List("2\n");
    EXPECT_FALSE(Join(1));
    EXPECT_TRUE(Join(2));
    EXPECT_EQ(list_reads, 3);
  }
}

TEST_F(AdmissionTest, NewIntervalCountsFromTheReloadAfterTheNextOne) {
  Config(R"({"Interval": 60})");
  ReadConfig();
  List("1\n");
  ReloadAllowList();
  const std::int64_t scheduled = NextReloadTime();

  Config(R"({"Interval": 10})");
  ReadConfig();
  EXPECT_EQ(NextReloadTime(), scheduled) << "a config reload does not move the schedule";

  fake_now = scheduled;
  Join(1);
  EXPECT_EQ(NextReloadTime(), scheduled + 10 * kSecond);
}

TEST(IntervalSeconds, ConvertsLikeTheLibrary) {
  struct Case {
    const char* config;
    std::int32_t seconds;
  };
  const Case cases[] = {
      {R"({})", 60},
      {R"({"interval": 5})", 60},
      {R"({"Interval": 5, "Other": "x"})", 5},
      {R"({"Interval": -2147483648})", std::numeric_limits<std::int32_t>::min()},
      {R"({"Interval": 4294967297})", 1},             // low 32 bits
      {R"({"Interval": 18446744073709551615})", -1},  // unsigned 64-bit, low 32 bits
      {R"({"Interval": -2.9})", -2},
      {R"({"Interval": 1e3})", 1000},
      {R"({"Interval": 1e20})", std::numeric_limits<std::int32_t>::max()},
      {R"({"Interval": -1e20})", std::numeric_limits<std::int32_t>::min()},
      {R"({"Interval": false})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(IntervalSeconds(nlohmann::json::parse(c.config)), c.seconds);
  }
}

TEST(IntervalSeconds, UnreadableIntervalIsTheLibrarysTypeError) {
  struct Case {
    const char* config;
    const char* message;
  };
  const Case cases[] = {
      {R"({"Interval": "30"})", "type must be number, but is string"},
      {R"({"Interval": null})", "type must be number, but is null"},
      {R"({"Interval": []})", "type must be number, but is array"},
      {R"({"Interval": {}})", "type must be number, but is object"},
      {R"([1])", "cannot use value() with array"},
      {R"(5)", "cannot use value() with number"},
      {R"(null)", "cannot use value() with null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    try {
      IntervalSeconds(nlohmann::json::parse(c.config));
      ADD_FAILURE() << "no error";
    } catch (const nlohmann::json::type_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST_F(AdmissionTest, ConfigTextIsReadAsTheRuntimeReadsText) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t seconds;
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"Interval\": 7}", 7},
      {"line ends", "{\r\n  \"Interval\": 7\r\n}\r\n", 7},
      {"second value ignored", "{\"Interval\": 7} {\"Interval\": 8}", 7},
      {"invalid text after the first value", "{\"Interval\": 7} }}not json", 7},
      {"0x1A ends the text", std::string("{\"Interval\": 7}\x1a{{{"), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.plugin_config = wardlane::Config{};
    Config(c.text);
    ReadConfig();
    EXPECT_EQ(state_.plugin_config.interval_seconds, c.seconds);
  }
}

// "ListFile" points the plug-in at a list elsewhere, relative to the server folder or absolute (on
// Windows a drive letter and back slashes, as the temporary folder's path has there). The texts
// name the list by its file name; a change is read at the next due reload, the list in force
// staying until then; a bad value changes nothing.
TEST_F(AdmissionTest, ListFileNamesTheListElsewhere) {
  const auto config_with = [&](const std::string& list_file) {
    Config(nlohmann::json{{"Interval", 60}, {"ListFile", list_file}}.dump());
    ReadConfigFile(state_);
  };
  dir_.Write("lists/cluster.txt", "7\n");
  config_with("lists/cluster.txt");
  EXPECT_EQ(state_.list.path(), dir_.str() + "/lists/cluster.txt");
  EXPECT_EQ(state_.list.name(), "cluster.txt");
  EXPECT_TRUE(Join(7));
  ASSERT_FALSE(LoadedLines().empty());
  EXPECT_TRUE(LoadedLines().back().ends_with(
      "] Loaded 1 entry from cluster.txt (fingerprint 80010a5332859983)\r\n"))
      << LoadedLines().back();

  const std::string absolute = (dir_.path() / "elsewhere.txt").string();
  dir_.Write("elsewhere.txt", "8\n");
  config_with(absolute);
  EXPECT_EQ(state_.list.path(), absolute);
  EXPECT_TRUE(Join(7)) << "the list in force stays until the next due reload";
  fake_now = NextReloadTime();
  EXPECT_TRUE(Join(8));
  EXPECT_FALSE(Join(7));

  config_with("gone.txt");
  fake_now = NextReloadTime();
  EXPECT_TRUE(Join(8)) << "a file that cannot be read leaves the list in force";
  const auto lines = sink_->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with("] gone.txt not found here: " + dir_.str() + "/gone.txt \r\n"))
      << lines.back();

  const std::string path_in_force = state_.list.path();
  const wardlane::Config settings_in_force = state_.plugin_config;
  for (const char* bad : {R"({"ListFile": ""})", R"({"ListFile": 5})", R"({"ListFile": null})",
                          R"({"ListFile": ["a.txt"]})", R"({"ListFile": "a\u0000b.txt"})"}) {
    SCOPED_TRACE(bad);
    Config(bad);
    try {
      ReadConfigFile(state_);
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "\"ListFile\" must be a non-empty string");
    }
    EXPECT_EQ(state_.list.path(), path_in_force);
    EXPECT_EQ(state_.plugin_config, settings_in_force);
  }

  Config(R"({"Interval": 60})");
  ReadConfigFile(state_);
  EXPECT_EQ(state_.list.path(), dir_.str() + "/" + kListFile) << "without it, the server folder's";
}

TEST_F(AdmissionTest, FailedConfigReadChangesNothing) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    const char* message;
  };
  const Case cases[] = {
      {"missing", nullptr, "Can't open config.json"},
      {"empty", "", "parse_error"},
      {"not json", "Interval = 5", "parse_error"},
      {"cut short after a complete member", R"({"Interval": 5, )", "parse_error"},
      {"cut short inside the object", R"({"Interval": )", "parse_error"},
      {"number too large", R"({"Interval": 1e400})", "out_of_range"},
      {"Interval a string", R"({"Interval": "30"})", "type must be number, but is string"},
      {"top level an array", R"([{"Interval": 5}])", "cannot use value() with array"},
      {"top level a number", "5", "cannot use value() with number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config(R"({"Interval": 42, "Keep": true})");
    ReadConfig();
    const wardlane::Config before = state_.plugin_config;
    dir_.Remove(kConfigFile);
    if (c.text != nullptr) Config(c.text);
    try {
      ReadConfig();
      ADD_FAILURE() << "read succeeded";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(state_.plugin_config, before);
    EXPECT_EQ(state_.plugin_config.interval_seconds, 42);
  }
}

TEST_F(AdmissionTest, ListThatFailsOrChangesWhileReadIsNotTaken) {
  for (const auto status : {host::ReadStatus::kChanged, host::ReadStatus::kReadError}) {
    SCOPED_TRACE(static_cast<int>(status));
    Loaded(R"({"Interval": 60})", "1\n");
    ASSERT_TRUE(AllowList.Contains("1"));
    List("2\n");
    forced_status = status;
    fake_now += 100 * kSecond;
    ReloadAllowList();
    EXPECT_TRUE(AllowList.Contains("1"));
    EXPECT_FALSE(AllowList.Contains("2"));
    EXPECT_EQ(NextReloadTime(), fake_now) << "tried again at the next join check";
    forced_status = host::ReadStatus::kRead;
    EXPECT_TRUE(Join(2));
    EXPECT_FALSE(AllowList.Contains("1"));
    EXPECT_EQ(NextReloadTime(), fake_now + 60 * kSecond);
  }
  EXPECT_TRUE(ListLines().empty()) << "a failure that the retry mends is not reported";
}

// A read that fails every time must not reread the whole file at every join on the game thread.
TEST_F(AdmissionTest, ListThatKeepsFailingIsReadAtMostTwicePerInterval) {
  Loaded(R"({"Interval": 60})", "1\n");
  forced_status = host::ReadStatus::kReadError;
  list_reads = 0;
  fake_now = NextReloadTime();
  for (int interval = 0; interval < 3; ++interval) {
    SCOPED_TRACE(interval);
    const int reads_before = list_reads;
    for (int join = 0; join < 50; ++join) EXPECT_TRUE(Join(1)) << "the previous list stays";
    EXPECT_LE(list_reads - reads_before, 2);
    EXPECT_GE(list_reads - reads_before, 1);
    fake_now += 60 * kSecond;
  }
  const std::string line =
      "PlayersWardlaneList.txt could not be read whole; the previous list stays in force";
  auto lines = ListLines();
  ASSERT_EQ(lines.size(), 1u) << "once per run of failures";
  EXPECT_NE(lines[0].find("[error] " + line + "\r\n"), std::string::npos) << lines[0];

  forced_status = host::ReadStatus::kRead;
  List("2\n");
  EXPECT_TRUE(Join(2)) << "a whole read ends the run";
  forced_status = host::ReadStatus::kChanged;
  for (int i = 0; i < 2; ++i) {
    fake_now += 60 * kSecond;
    Join(2);
    Join(2);
  }
  lines = ListLines();
  ASSERT_EQ(lines.size(), 2u) << "a new run is reported again";
  EXPECT_NE(lines[1].find(line), std::string::npos);
}

// "Wardlane.ReloadList" runs the reload a due join check runs: it schedules the next one, and its
// failures keep the list in force.
TEST_F(AdmissionTest, ReloadListCommandReloadsAsAJoinCheckWould) {
  Loaded(R"({"Interval": 60})", "1\n2\n");
  fake_now += 10 * kSecond;
  List("3\n");
  list_reads = 0;
  auto reply = ReloadListReply(state_, Invocation{kReloadListCommand});
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].text, "Loaded 1 entry from PlayersWardlaneList.txt");
  EXPECT_EQ(list_reads, 1);
  EXPECT_EQ(NextReloadTime(), fake_now + 60 * kSecond);

  forced_status = host::ReadStatus::kChanged;
  reply = ReloadListReply(state_, Invocation{kReloadListCommand});
  EXPECT_EQ(reply[0].text, "PlayersWardlaneList.txt could not be read whole; keeping 1 entry");
  EXPECT_EQ(reply[0].color.r, kFailureColor.r);
  forced_status = host::ReadStatus::kRead;
  EXPECT_TRUE(AllowList.Contains("3"));
}

// A due reload of the file the list was read from, unchanged, looks at it and reads nothing. Times
// here follow the real clock, which the file system's stamps follow too.
TEST_F(AdmissionTest, UnchangedListIsNotReadAgain) {
  Config(R"({"Interval": 60})");
  ReadConfig();
  List("1\n");
  const auto path = dir_.path() / kListFile;
  const auto pause = [] {  // past the file system's clock granularity, so that stamps move
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // null: none
    bool read;
  };
  const Case cases[] = {
      {"unchanged", nullptr, false},
      {"replaced by rename",
       [&] {
         dir_.Write("next.txt", "2\n");
         std::filesystem::rename(dir_.path() / "next.txt", path);
       },
       true},
      {"rewritten in place, same size, modification time set back",
       [&] {
         const auto modified = std::filesystem::last_write_time(path);
         std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "3";
         std::filesystem::last_write_time(path, modified);
       },
       true},
      {"mode changed (read-only on Windows)",
       [&] {
         std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_now = host::SystemTicks() + 10 * kSecond;  // well after the file last changed
    ReloadAllowList();
    const std::size_t entries = AllowList.size();
    list_reads = 0;
    pause();
    if (c.change) c.change();
    fake_now += 60 * kSecond;
    Join(1);
    EXPECT_EQ(list_reads, c.read ? 1 : 0);
    EXPECT_EQ(NextReloadTime(), fake_now + 60 * kSecond) << "scheduled as any reload";
    EXPECT_EQ(AllowList.size(), entries);
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);

  // Read within 2 seconds of the file's last change: the file may change again without its stamp
  // moving, so the next due reload reads it again.
  List("4\n");
  fake_now = host::SystemTicks();
  ReloadAllowList();
  list_reads = 0;
  fake_now += 60 * kSecond;
  Join(4);
  EXPECT_EQ(list_reads, 1);

  dir_.Remove(kListFile);
  fake_now += 60 * kSecond;
  Join(4);
  EXPECT_EQ(ListLines().size(), 1u) << "a file that is gone says so at each due reload";
}

TEST_F(AdmissionTest, FileChangedBetweenTheTwoLooksIsNotTaken) {
  Loaded(R"({"Interval": 60})", "1\n");
  ASSERT_TRUE(AllowList.Contains("1"));

  const std::string list_path = dir_.str() + "/" + kListFile;  // as the plug-in builds it
  bool appended = false;
  system_.between_looks = [&](const std::string& path) {
    if (path != list_path) return;
    std::ofstream out(path, std::ios::app);
    appended = out.is_open() && (out << "9\n").good();
  };
  List("2\n");
  fake_now += 100 * kSecond;
  ReloadAllowList();
  system_.between_looks = nullptr;
#if defined(_WIN32)
  // Windows: the read denies writers while the file is open, so the writer could not strike.
  EXPECT_FALSE(appended);
  EXPECT_TRUE(AllowList.Contains("2")) << "read whole";
  return;
#endif
  ASSERT_TRUE(appended);
  EXPECT_TRUE(AllowList.Contains("1")) << "the half-seen file is not the list";
  EXPECT_FALSE(AllowList.Contains("2"));
  EXPECT_EQ(NextReloadTime(), fake_now) << "due again at the next join check";

  EXPECT_TRUE(Join(2));
  EXPECT_TRUE(Join(9));
  EXPECT_FALSE(Join(1));
}

// A writer that replaces the list by rename, as editors and scripts do, while join checks reread it
// every time: each reload must see one whole version, never a mix and never an empty list.
TEST_F(AdmissionTest, ListReplacedByRenameIsAlwaysSeenWhole) {
  Config(R"({"Interval": 0})");
  ReadConfig();
  constexpr int kIds = 2000;
  const auto version_text = [](int version) {
    std::string text;
    for (int i = 0; i < kIds; ++i) text += std::to_string(version * 100000 + i + 1) + "\n";
    return text;
  };
  List(version_text(1));
  system_.real_clock = true;
  // The first list is in place before the writer starts: a read that meets a rename is not taken
  // (the replaced file's status changes under it), and before this one there is no list to keep.
  JoinCheck(state_, server_.Player(1));
  ASSERT_EQ(AllowList.size(), static_cast<std::size_t>(kIds));

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int version = 2; !stop; version = version % 50 + 1) {
      testing_support::ReplaceByRename(dir_.path() / kListFile, version_text(version));
    }
  });
  // Stopped and joined however the test ends: a failed assertion returns early.
  struct StopWriter {
    std::atomic<bool>& stop;
    std::thread& writer;
    ~StopWriter() {
      stop = true;
      writer.join();
    }
  } stop_writer{stop, writer};

  int versions_seen = 0;
  std::int64_t last_first = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int check = 0; check < 20000 && std::chrono::steady_clock::now() < deadline; ++check) {
    JoinCheck(state_, server_.Player(1));
    ASSERT_EQ(AllowList.size(), static_cast<std::size_t>(kIds)) << "check " << check;
    std::int64_t first = 0;
    for (int version = 1; version <= 50 && first == 0; ++version) {
      if (AllowList.Contains(std::to_string(version * 100000 + 1))) first = version;
    }
    ASSERT_NE(first, 0);
    ASSERT_TRUE(AllowList.Contains(std::to_string(first * 100000 + kIds))) << "a mix of versions";
    if (first != last_first) ++versions_seen;
    last_first = first;
  }
  EXPECT_GT(versions_seen, 1) << "the writer's versions were seen";
}

// Only a regular file is read; anything else says why it cannot be opened.
TEST_F(AdmissionTest, ReadWholeFileReadsFilesOnlyAndSaysWhy) {
  const std::string path = (dir_.path() / kListFile).string();
  List("1\n");
  host::FileBytes bytes;
  EXPECT_EQ(host::ReadWholeFile(path, bytes), host::ReadStatus::kRead);
  EXPECT_EQ(bytes.view(), "1\n");
  EXPECT_EQ(bytes.open_failure, host::OpenFailure::kNone);

  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    host::OpenFailure failure;
  };
  const Case cases[] = {
    {"nothing there", [](const fs::path&) {}, host::OpenFailure::kNotFound},
    {"below a missing folder", [](const fs::path&) {}, host::OpenFailure::kNotFound},
    {"a folder", [](const fs::path& at) { fs::create_directory(at); }, host::OpenFailure::kFolder},
#if !defined(_WIN32)
    {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
     host::OpenFailure::kNotRegular},
    {"a link to nothing",
     [](const fs::path& at) { fs::create_symlink(at.parent_path() / "gone.txt", at); },
     host::OpenFailure::kBrokenLink},
    {"a link to itself", [](const fs::path& at) { fs::create_symlink(at, at); },
     host::OpenFailure::kBrokenLink},
#endif
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path at = dir_.path() / ("case" + std::to_string(n++));
    if (std::string(c.name) == "below a missing folder") at = at / "list.txt";
    c.make(at);
    EXPECT_EQ(host::ReadWholeFile(at.string(), bytes), host::ReadStatus::kCannotOpen);
    EXPECT_EQ(bytes.open_failure, c.failure) << host::OpenFailureText(bytes.open_failure);
  }
}

#if !defined(_WIN32)
// A file its reader may not open: run as another user where the test runs as root, which may open
// anything.
TEST_F(AdmissionTest, ReadWholeFileSaysPermissionDenied) {
  const std::string path = (dir_.path() / kListFile).string();
  List("1\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    host::FileBytes bytes;
    const bool denied = host::ReadWholeFile(path, bytes) == host::ReadStatus::kCannotOpen &&
                        bytes.open_failure == host::OpenFailure::kPermissionDenied;
    _exit(denied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not \"permission denied\"; 2: could not change user";
}
#endif

#if !defined(_WIN32)
// A list that a program still holds open for writing (an editor or an upload that writes it in
// place) is not taken, however readable the part written so far: the list in force stays, and the
// read is paced like one that could not be done whole.
TEST_F(AdmissionTest, AListStillBeingWrittenIsNotTaken) {
  Loaded(R"({"Interval": 60})", "1\n2\n");
  auto writer =
      std::make_unique<std::ofstream>(dir_.path() / kListFile, std::ios::binary | std::ios::trunc);
  *writer << "3\n4" << std::flush;  // half-written: "4" is the start of "45"
  fake_now += 100 * kSecond;
  EXPECT_TRUE(Join(1)) << "the list in force stays";
  EXPECT_EQ(NextReloadTime(), fake_now) << "tried again at the next join check";
  EXPECT_FALSE(Join(4));

  const auto reply = ReloadListReply(state_, Invocation{kReloadListCommand});
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].text,
            "PlayersWardlaneList.txt is being written by another program; keeping 2 entries; try "
            "again in a moment");
  EXPECT_EQ(reply[0].color.r, kFailureColor.r);

  // A writer that never closes: one error line for the run, and a read once an interval at most.
  list_reads = 0;
  for (int interval = 0; interval < 3; ++interval) {
    for (int join = 0; join < 20; ++join) EXPECT_TRUE(Join(1));
    fake_now += 60 * kSecond;
  }
  EXPECT_LE(list_reads, 4);
  const auto lines = ListLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("could not be read whole; the previous list stays in force"),
            std::string::npos);

  *writer << "5\n";
  writer.reset();  // done
  fake_now += 60 * kSecond;
  EXPECT_TRUE(Join(45)) << "the whole new list, once the writer has closed it";
  EXPECT_FALSE(Join(1));
}

// The list rewritten in place in a loop by another process while joins reread it at every join:
// the players on its first and last lines are always admitted.
TEST_F(AdmissionTest, AListRewrittenInPlaceIsNeverTakenHalfWritten) {
  Config(R"({"Interval": 0})");
  ReadConfig();
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += std::to_string(76561198000000000ULL + i) + "\n";
  List(text);
  system_.real_clock = true;
  ASSERT_TRUE(Join(76561198000000000ULL));
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // An editor saving in place, in pieces, for two seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const std::string path = (dir_.path() / kListFile).string();
    while (std::chrono::steady_clock::now() < end) {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (std::size_t at = 0; at < text.size(); at += text.size() / 4) {
        out.write(text.data() + at,
                  static_cast<std::streamsize>(std::min(text.size() / 4, text.size() - at)));
        out.flush();
      }
    }
    _exit(0);
  }
  int refused = 0;
  int joins = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1800);
  while (std::chrono::steady_clock::now() < end) {
    refused += !Join(76561198000000000ULL);
    refused += !Join(76561198000000000ULL + 99'999);
    joins += 2;
  }
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_EQ(refused, 0) << "of " << joins << " joins";
}
#endif

// A refused join is logged, once a minute at most for one player: one retrying every second does
// not flood the log.
TEST_F(AdmissionTest, RefusalsAreLoggedAtMostOnceAMinuteForOnePlayer) {
  Loaded(R"({"Interval": 3600})", "1\n");
  const auto refusals = [&](std::uint64_t id) {
    const std::string text =
        "[info] Refused " + std::to_string(id) + ": no grant and not listed\r\n";
    int count = 0;
    for (const auto& line : sink_->lines()) count += line.ends_with(text);
    return count;
  };
  for (int second = 0; second < 150; ++second) {
    EXPECT_FALSE(Join(9));
    if (second % 50 == 0) {
      EXPECT_FALSE(Join(8));
    }
    fake_now += kSecond;
  }
  EXPECT_EQ(refusals(9), 3) << "at 0, 60 and 120 seconds";
  EXPECT_EQ(refusals(8), 2) << "at 0 and 100 seconds (50 is too soon), each id on its own";
  EXPECT_TRUE(Join(1));
  EXPECT_EQ(refusals(1), 0);
}

// The limit for one player holds however many players are refused: the 33rd does not push the
// first out of what the log remembers.
TEST_F(AdmissionTest, RefusalsOfManyPlayersInTurnAreEachLoggedOnceAMinute) {
  Loaded(R"({"Interval": 3600})", "1\n");
  const auto refusals = [&] {
    const auto lines = sink_->lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("[info] Refused ") != std::string::npos;
    });
  };
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t player = 100; player < 133; ++player) {
      EXPECT_FALSE(Join(player));
      fake_now += kSecond / 2;
    }
  }
  EXPECT_EQ(refusals(), 33) << "99 joins of 33 players in 50 seconds";
  fake_now += 60 * kSecond;
  EXPECT_FALSE(Join(100));
  EXPECT_EQ(refusals(), 34) << "a minute later, once more";
}

// A crowd of strangers: at most 100 refusal lines in any minute, however many players, and the
// rest told in one line at the first refusal after their minute.
TEST_F(AdmissionTest, ACrowdOfRefusalsIsLoggedAtMostAHundredTimesAMinute) {
  Loaded(R"({"Interval": 3600})", "1\n");
  constexpr std::int64_t kMinute = 60 * kSecond;
  const std::int64_t start = fake_now;
  std::vector<std::int64_t> refusal_times;  // of each line "Refused ID: ..."
  std::vector<std::string> summaries;
  // 10,000 distinct players in a row, 6 ms apart (a minute), then the same crowd again.
  ASSERT_FALSE(Join(2));  // the first refusal also says that Permissions is absent
  sink_->clear();
  for (int i = 0; i < 20'000; ++i) {
    EXPECT_FALSE(Join(76561198100000000ULL + static_cast<std::uint64_t>(i % 10'000)));
    for (const std::string& text : sink_->lines()) {
      if (text.find("more joins of") != std::string::npos) {
        summaries.push_back(text);
      } else {
        ASSERT_NE(text.find(": no grant and not listed"), std::string::npos) << text;
        refusal_times.push_back(fake_now);
      }
    }
    sink_->clear();
    fake_now += kMinute / 10'000;
  }
  for (std::size_t i = 100; i < refusal_times.size(); ++i) {
    ASSERT_GE(refusal_times[i] - refusal_times[i - 100], kMinute)
        << "line " << i << ": more than 100 in a minute";
  }
  EXPECT_EQ(refusal_times.size(), 199u) << "100 a minute, the one before the crowd left out here";
  ASSERT_EQ(summaries.size(), 1u) << "the second minute's summary waits for a later refusal";
  EXPECT_TRUE(summaries[0].ends_with(
      "[info] Refused 9901 more joins of 9901 players in the minute from " +
      LocalTimeOfDay(start + 99 * (kMinute / 10'000)) + ", not logged one by one\r\n"))
      << summaries[0];
}

TEST(RefusalLog, CountsPlayersUpToItsCapAndJoinsBeyond) {
  RefusalLog log;
  constexpr std::int64_t kMinute = RefusalLog::kMinuteTicks;
  std::int64_t now = 1'000 * kSecond;
  for (std::uint64_t id = 1; id <= 100; ++id) EXPECT_TRUE(log.Note(id, now).log);
  // Past the limit: the id 0, ids already logged (not counted: their line is recent), and more
  // distinct ids than the count holds, each twice.
  EXPECT_FALSE(log.Note(0, now).log);
  EXPECT_FALSE(log.Note(0, now).log);
  EXPECT_FALSE(log.Note(5, now).log);
  const std::uint64_t crowd = RefusalLog::kCountedPlayers + 1000;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint64_t id = 1'000; id < 1'000 + crowd; ++id) {
      EXPECT_FALSE(log.Note(id, now + 1).log);
    }
  }
  const RefusalLog::Verdict after = log.Note(7, now + kMinute);
  ASSERT_TRUE(after.summary);
  EXPECT_EQ(after.summary->from, now);
  EXPECT_EQ(after.summary->joins, 2 + 2 * crowd);
  EXPECT_EQ(after.summary->players, RefusalLog::kCountedPlayers);
  EXPECT_TRUE(after.summary->more_players);
  EXPECT_TRUE(after.log) << "its minute is over: logged again";
  // A new minute counts afresh.
  for (std::uint64_t id = 1; id < 100; ++id) log.Note(id + 50'000, now + kMinute);
  EXPECT_FALSE(log.Note(0, now + kMinute).log);
  const RefusalLog::Verdict next = log.Note(7, now + 2 * kMinute + 1);
  ASSERT_TRUE(next.summary);
  EXPECT_EQ(next.summary->joins, 1u);
  EXPECT_EQ(next.summary->players, 1u);
  EXPECT_FALSE(next.summary->more_players);
}

// A command that fails for a fault (its reply could not be built) still answers: RCON and the
// console are told of an internal error, the log has the reason.
TEST_F(AdmissionTest, AFaultyCommandStillAnswers) {
  const Command faulty[] = {
      {"Wardlane.Faulty",
       [](AdmissionState&, const Invocation&) -> Reply { throw std::logic_error("no reply"); }},
  };
  SetCurrentState(&state_);
  CommandRegistrations registrations;
  registrations.RegisterAll(faulty);
  const auto rcon = server_.Rcon("Wardlane.Faulty", 12);
  ASSERT_EQ(rcon.replies.size(), 1u);
  EXPECT_EQ(rcon.replies[0].request_id, 12);
  EXPECT_EQ(rcon.replies[0].text, "Wardlane: internal error; see the server log");
  const auto console = server_.Console(5, "Wardlane.Faulty");
  ASSERT_EQ(console.chat.size(), 1u);
  EXPECT_EQ(console.chat[0].text, "Wardlane: internal error; see the server log");
  EXPECT_EQ(console.chat[0].color.r, 1.0f);
  EXPECT_EQ(console.chat[0].color.g, 0.0f);
  registrations.UnregisterAll();
  SetCurrentState(nullptr);
  int logged = 0;
  for (const auto& line : sink_->lines()) logged += line.find("no reply") != std::string::npos;
  EXPECT_EQ(logged, 2);
}

// --- Edits of the list file by Wardlane.Add and Wardlane.Remove ---

class ListEditTest : public AdmissionTest {
 protected:
  void SetUp() override {
    AdmissionTest::SetUp();
    Loaded(R"({"Interval": 60})", kOriginal);
  }
  Reply Add(std::uint64_t id) {
    return AddReply(state_, Invocation{"Wardlane.Add " + std::to_string(id)});
  }
  Reply Remove(std::uint64_t id) {
    return RemoveReply(state_, Invocation{"Wardlane.Remove " + std::to_string(id)});
  }
  std::string FileBytes() { return testing_support::FileText(dir_.path() / kListFile); }
  // Files in the server folder other than the list, config.json's folder and the lock.
  std::vector<std::string> StrayFiles() {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != kListFile && name != std::string(kListFile) + ".lock" && name != "ArkApi") {
        stray.push_back(name);
      }
    }
    return stray;
  }

  static constexpr char kOriginal[] = "1\r\n# the admins\r\n2";
};

TEST_F(ListEditTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
  using Step = TestSystem::Step;
  for (const auto step : {Step::kCreate, Step::kWrite, Step::kFlush, Step::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    system_.failing = step;
    for (const auto& reply : {Add(5), Remove(1)}) {
      ASSERT_EQ(reply.size(), 1u);
      EXPECT_TRUE(reply[0].text.starts_with("could not write PlayersWardlaneList.txt: "))
          << reply[0].text;
      EXPECT_TRUE(reply[0].text.ends_with("; nothing changed")) << reply[0].text;
      EXPECT_EQ(reply[0].color.r, 0xFF) << "red";
      EXPECT_EQ(reply[0].color.g, 0x00);
      EXPECT_EQ(FileBytes(), kOriginal) << "byte for byte";
      EXPECT_TRUE(StrayFiles().empty()) << StrayFiles()[0];
    }
    EXPECT_FALSE(AllowList.Contains("5"));
    EXPECT_TRUE(AllowList.Contains("1"));
    const auto lines = sink_->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("[error] could not write PlayersWardlaneList.txt: "),
              std::string::npos)
        << lines.back();
  }
  system_.failing = TestSystem::Step::kNone;
  EXPECT_EQ(Add(5)[0].text, "5: added to PlayersWardlaneList.txt (line 4); 4 entries");
}

TEST_F(ListEditTest, AnEditMadeSinceTheReadIsNotOverwritten) {
  int changes = 1;
  system_.before_replace = [&] {
    if (changes-- > 0) List(std::string(kOriginal) + "\r\n7\r\n");  // someone saves meanwhile
  };
  EXPECT_EQ(Add(5)[0].text, "5: added to PlayersWardlaneList.txt (line 5); 5 entries");
  EXPECT_EQ(FileBytes(), std::string(kOriginal) + "\r\n7\r\n5\r\n") << "theirs, then ours";

  // Someone who saves before every try: after three, the edit gives way.
  changes = 3;
  const auto reply = Remove(1);
  EXPECT_EQ(reply[0].text,
            "PlayersWardlaneList.txt is being changed elsewhere; try again; nothing changed");
  EXPECT_EQ(FileBytes(), std::string(kOriginal) + "\r\n7\r\n") << "their last save stands";
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(ListEditTest, ALockHeldElsewhereOrAWriterMakesItWait) {
  {
    std::string reason;
    auto held =
        host::FileLock::Acquire(ListLockPath(state_), std::chrono::milliseconds(0), &reason);
    ASSERT_TRUE(held.has_value()) << reason;
    EXPECT_EQ(Add(5)[0].text,
              "PlayersWardlaneList.txt is being changed elsewhere; try again; nothing changed");
  }
#if !defined(_WIN32)
  {
    std::ofstream writer(dir_.path() / kListFile, std::ios::app);  // a program writing it
    EXPECT_EQ(Add(5)[0].text,
              "PlayersWardlaneList.txt is being changed elsewhere; try again; nothing changed");
  }
#endif
  EXPECT_EQ(FileBytes(), kOriginal);
  EXPECT_EQ(Add(5)[0].text, "5: added to PlayersWardlaneList.txt (line 4); 4 entries");
}

TEST_F(ListEditTest, TheEditedListIsInForceAtOnce) {
  fake_now += 10 * kSecond;
  Add(5);
  EXPECT_TRUE(Join(5));
  EXPECT_EQ(NextReloadTime(), fake_now + 60 * kSecond);
  host::FileStamp stamp{};
  ASSERT_TRUE(host::LookAtFile((dir_.path() / kListFile).string(), stamp));
  ASSERT_TRUE(state_.list.last_read().has_value());
  EXPECT_EQ(state_.list.last_read()->stamp, stamp) << "recorded as a read's would be";
  EXPECT_EQ(state_.list.last_read()->time, fake_now);

  Remove(1);
  EXPECT_FALSE(Join(1));
  EXPECT_TRUE(Join(2));
}

TEST_F(ListEditTest, UnusualFiles) {
  // Gone while its entries are in force: neither edit makes a file of one line without them.
  dir_.Remove(kListFile);
  const std::string gone = "PlayersWardlaneList.txt is gone; the 3 entries read at " +
                           LocalMinute(state_.list.last_read()->time) +
                           " stay in force; put the file back (or create an empty one) first; "
                           "nothing changed";
  for (const Reply& reply : {Remove(1), Add(5)}) {
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, gone);
    EXPECT_EQ(reply[0].color.r, 0xFF) << "red";
    EXPECT_EQ(reply[0].color.g, 0x00);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / kListFile));
  EXPECT_TRUE(Join(1)) << "the list in force stays";
  EXPECT_FALSE(Join(5));

  // UTF-16 is not edited.
  List(
      std::string("\xFF\xFE"
                  "5\0\n\0",
                  6));
  const auto reply = Add(6);
  EXPECT_EQ(reply[0].text,
            "PlayersWardlaneList.txt looks like UTF-16: save it as plain text first; nothing "
            "changed");
  EXPECT_EQ(FileBytes(), std::string("\xFF\xFE"
                                     "5\0\n\0",
                                     6));
  // One NUL in the first line is no sign of UTF-16.
  List(std::string("# list\0\n5\n", 10));
  EXPECT_EQ(Remove(5)[0].text, "5: removed from PlayersWardlaneList.txt (1 line); 1 entry");

  // A folder in its place cannot be edited, for the reason a reload gives.
  dir_.Remove(kListFile);
  std::filesystem::create_directory(dir_.path() / kListFile);
  EXPECT_EQ(Add(6)[0].text, "PlayersWardlaneList.txt cannot be read here: " + state_.list.path() +
                                ": is a folder; nothing changed");
}

// A new server, with no list yet: Add makes the file, Remove finds nothing.
TEST_F(AdmissionTest, AddMakesTheListOfANewServer) {
  Config(R"({"Interval": 60})");
  ReadConfig();
  ReloadAllowList();  // not found
  EXPECT_EQ(RemoveReply(state_, Invocation{"Wardlane.Remove 5"})[0].text,
            "5: not listed in PlayersWardlaneList.txt");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / kListFile));
  EXPECT_EQ(AddReply(state_, Invocation{"Wardlane.Add 5"})[0].text,
            "5: added to PlayersWardlaneList.txt (line 1); 1 entry");
  EXPECT_TRUE(Join(5));
}

// An edit that finds nothing to change still takes the file it read as the list in force: its
// answer is the next join's, whatever a hand edit did since the last reload.
TEST_F(ListEditTest, AnEditThatChangesNothingTakesTheFileItRead) {
  const std::size_t loaded = LoadedLines().size();
  fake_now += 10 * kSecond;
  testing_support::ReplaceByRename(dir_.path() / kListFile, "1\r\n# the admins\r\n2\r\n5\r\n");
  EXPECT_FALSE(Join(5)) << "no reload is due yet";
  EXPECT_EQ(Add(5)[0].text, "5: already listed (line 4)");
  EXPECT_TRUE(Join(5)) << "as the reply said";
  EXPECT_EQ(NextReloadTime(), fake_now + 60 * kSecond);
  EXPECT_EQ(LoadedLines().size(), loaded + 1) << "logged as a reload logs a new list";

  testing_support::ReplaceByRename(dir_.path() / kListFile, "# the admins\r\n2\r\n5\r\n");
  EXPECT_TRUE(Join(1));
  EXPECT_EQ(Remove(1)[0].text, "1: not listed in PlayersWardlaneList.txt");
  EXPECT_FALSE(Join(1)) << "as the reply said";
  EXPECT_EQ(LoadedLines().size(), loaded + 2);

  // The file in force already: taken again, nothing logged.
  EXPECT_EQ(Remove(1)[0].text, "1: not listed in PlayersWardlaneList.txt");
  EXPECT_EQ(LoadedLines().size(), loaded + 2);
  EXPECT_EQ(list_reads, 3 + 1) << "one read by each edit after the first reload";
}

TEST(LooksLikeUtf16, ByItsByteOrderMarkOrNulsInEveryOtherPlace) {
  struct Case {
    const char* name;
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"little-endian mark",
       std::string("\xFF\xFE"
                   "1\0",
                   4),
       true},
      {"big-endian mark",
       std::string("\xFE\xFF"
                   "\0"
                   "1",
                   4),
       true},
      {"little-endian",
       std::string("1\0"
                   "2\0"
                   "\r\0\n\0"
                   "3\0",
                   10),
       true},
      {"big-endian",
       std::string("\0"
                   "1\0"
                   "2\0\n\0"
                   "3",
                   8),
       true},
      {"little-endian, one line",
       std::string("1\0"
                   "2\0",
                   4),
       true},
      {"one NUL in a comment", std::string("# list\0\n1\n", 10), false},
      {"NULs, but not in every other place",
       std::string("1\0\0"
                   "2\n",
                   5),
       false},
      {"plain", "76561198000000001\n", false},
      {"one byte", "1", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LooksLikeUtf16(c.text), c.expected);
  }
}

// Temporary files that killed edits left beside the list go at the next edit; only names of the
// edits' own pattern. A name still taken makes the edit take another.
TEST_F(ListEditTest, LeftoversOfKilledEditsAreRemovedAndNeverInTheWay) {
  const auto beside = [&](const std::string& name) { return dir_.path() / name; };
#if defined(_WIN32)
  const std::uint64_t process = static_cast<std::uint64_t>(_getpid());
#else
  const std::uint64_t process = static_cast<std::uint64_t>(getpid());
#endif
  const std::vector<std::string> leftovers = {host::TemporaryFileName(kListFile, 4242, 0),
                                              host::TemporaryFileName(kListFile, process, 25)};
  for (const auto& name : leftovers) dir_.Write(name, "half a list");
  const std::vector<std::string> others = {"notes.tmp", std::string(kListFile) + ".bak",
                                           host::TemporaryFileName("other.txt", 4242, 0)};
  for (const auto& name : others) dir_.Write(name, "keep");
  // Names this process would take first, held by folders (which no clean-up removes).
  for (std::uint64_t n = 0; n < 20; ++n) {
    std::filesystem::create_directory(beside(host::TemporaryFileName(kListFile, process, n)));
  }
  EXPECT_EQ(Add(5)[0].text, "5: added to PlayersWardlaneList.txt (line 4); 4 entries");
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(beside(name))) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(beside(name))) << name;
  EXPECT_TRUE(
      std::filesystem::is_directory(beside(host::TemporaryFileName(kListFile, process, 0))));
}

TEST_F(ListEditTest, AFileMountedOnItsOwnIsNotEditedAndTheReplySaysHowToShareIt) {
  system_.mounted = true;
  for (const Reply& reply : {Add(5), Remove(1)}) {
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text,
              "could not write PlayersWardlaneList.txt: the file is mounted on its own (a single "
              "file mounted into a container, say), and no edit can replace a mount point; mount "
              "its folder instead, or point \"ListFile\" at a file in a folder that is shared; "
              "nothing changed");
    EXPECT_EQ(reply[0].color.g, 0x00) << "red";
  }
  EXPECT_EQ(FileBytes(), kOriginal);
  EXPECT_TRUE(StrayFiles().empty());
}

#if defined(_WIN32)
// A cluster's list on Windows: an absolute "ListFile" with a drive letter, back slashes or forward.
TEST_F(ListEditTest, AnAbsoluteWindowsListFileIsReadAndEdited) {
  const std::string back = (dir_.path() / "cluster" / "list.txt").string();
  ASSERT_TRUE(back.size() > 3 && back[1] == ':' && back[2] == '\\') << back;
  std::string forward = back;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  for (const std::string& path : {back, forward}) {
    SCOPED_TRACE(path);
    dir_.Write("cluster/list.txt", "7\r\n");
    Config(nlohmann::json{{"Interval", 60}, {"ListFile", path}}.dump());
    ReadConfigFile(state_);
    ReloadAllowList();
    EXPECT_EQ(state_.list.path(), path);
    EXPECT_TRUE(Join(7));
    EXPECT_EQ(Add(8)[0].text, "8: added to list.txt (line 2); 2 entries");
    EXPECT_EQ(testing_support::FileText(back), "7\r\n8\r\n");
    EXPECT_TRUE(Join(8));
    const Reply status = StatusReply(state_, Invocation{"Wardlane.Status"});
    EXPECT_TRUE(status[0].text.starts_with("List: " + path + ", 2 entries, ")) << status[0].text;
  }
}
#endif

#if !defined(_WIN32)
// Servers in different folders share one file through links: an edit replaces the file the link
// leads to, under a lock beside that file, and the link stays a link.
TEST_F(ListEditTest, EditsReachTheFileALinkLeadsToAndTheLinkStays) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    const char* list_file;  // "ListFile", or none for the server folder's list
    std::vector<std::pair<const char*, const char*>> links;  // link, where it points
    const char* shared;                                      // the file reached
  };
  const std::vector<Case> cases = {
      {"a link", nullptr, {{kListFile, "one/list.txt"}}, "one/list.txt"},
      {"a chain of links",
       "chain.txt",
       {{"chain.txt", "hop.txt"}, {"hop.txt", "two/list.txt"}},
       "two/list.txt"},
      {"a linked folder", "linked/list.txt", {{"linked", "three"}}, "three/list.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write(c.shared, "1\n");
    for (const auto& [link, to] : c.links) {
      dir_.Remove(link);
      fs::create_symlink(dir_.path() / to, dir_.path() / link);
    }
    Config(c.list_file == nullptr
               ? std::string(R"({"Interval": 60})")
               : nlohmann::json{{"Interval", 60}, {"ListFile", c.list_file}}.dump());
    ReadConfigFile(state_);
    ReloadAllowList();
    const std::string name(state_.list.name());
    const std::string shared = (dir_.path() / c.shared).string();

    EXPECT_EQ(Add(5)[0].text, "5: added to " + name + " (line 2); 2 entries");
    EXPECT_EQ(Remove(1)[0].text, "1: removed from " + name + " (1 line); 1 entry");
    EXPECT_EQ(testing_support::FileText(shared), "5\n") << "the shared file itself";
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_.path() / link)) << link;
      EXPECT_FALSE(fs::exists(dir_.path() / (std::string(link) + ".lock"))) << link;
    }
    EXPECT_EQ(ListLockPath(state_), shared + ".lock");
    EXPECT_TRUE(fs::exists(shared + ".lock"));
    for (const auto& entry : fs::directory_iterator(fs::path(shared).parent_path())) {
      EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
    EXPECT_TRUE(Join(5));
    const Reply status = StatusReply(state_, Invocation{"Wardlane.Status"});
    EXPECT_TRUE(
        status[0].text.starts_with("List: " + state_.list.path() + " -> " + shared + ", 1 entry, "))
        << status[0].text;
  }
}

// Two servers that reach one file by different links take the same lock: one's edit waits for the
// other's.
TEST_F(ListEditTest, ServersReachingOneFileByDifferentLinksTakeOneLock) {
  dir_.Write("shared/list.txt", "1\n");
  dir_.Write("b/x", "");
  std::filesystem::remove(dir_.path() / kListFile);
  std::filesystem::create_symlink(dir_.path() / "shared/list.txt", dir_.path() / kListFile);
  std::filesystem::create_symlink(dir_.path() / "shared/list.txt", dir_.path() / "b" / kListFile);
  ReloadAllowList();
  AdmissionState other{system_};
  other.list.PointAt((dir_.path() / "b" / kListFile).string());
  ASSERT_EQ(ListLockPath(other), ListLockPath(state_));
  std::string reason;
  auto held = host::FileLock::Acquire(ListLockPath(state_), std::chrono::milliseconds(0), &reason);
  ASSERT_TRUE(held.has_value()) << reason;
  EXPECT_EQ(AddReply(other, Invocation{"Wardlane.Add 5"})[0].text,
            "PlayersWardlaneList.txt is being changed elsewhere; try again; nothing changed");
  held.reset();
  EXPECT_EQ(AddReply(other, Invocation{"Wardlane.Add 5"})[0].text,
            "5: added to PlayersWardlaneList.txt (line 2); 2 entries");
  EXPECT_EQ(Add(6)[0].text, "6: added to PlayersWardlaneList.txt (line 3); 3 entries");
  EXPECT_EQ(testing_support::FileText(dir_.path() / "shared/list.txt"), "1\n5\n6\n");
}

// A file with more than one name would be split by a rename over one of them: not edited.
TEST_F(ListEditTest, AHardLinkedListIsNotEdited) {
  std::filesystem::create_hard_link(dir_.path() / kListFile, dir_.path() / "other.txt");
  for (const Reply& reply : {Add(5), Remove(1)}) {
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text,
              "could not write PlayersWardlaneList.txt: the file has 2 names (hard links) and an "
              "edit would split them; point \"ListFile\" at one of them; nothing changed");
  }
  EXPECT_EQ(FileBytes(), kOriginal);
  EXPECT_EQ(std::filesystem::hard_link_count(dir_.path() / kListFile), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / (std::string(kListFile) + ".lock")))
      << "nothing made";
}

// A file bind-mounted on its own, as a container gets it: seen as such, where mounting is allowed.
TEST_F(ListEditTest, ABindMountedListIsSeenAsMounted) {
  dir_.Write("outside.txt", "1\n");
  if (mount((dir_.path() / "outside.txt").c_str(), (dir_.path() / kListFile).c_str(), nullptr,
            MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  EXPECT_TRUE(host::LocateFile((dir_.path() / kListFile).string()).mount_point);
  EXPECT_TRUE(Add(5)[0].text.starts_with(
      "could not write PlayersWardlaneList.txt: the file is mounted on its own"));
  EXPECT_EQ(testing_support::FileText(dir_.path() / "outside.txt"), "1\n");
  umount2((dir_.path() / kListFile).c_str(), MNT_DETACH);
  EXPECT_FALSE(host::LocateFile((dir_.path() / kListFile).string()).mount_point);
}

TEST_F(ListEditTest, TheNewFileKeepsThePermissionBits) {
  const auto path = dir_.path() / kListFile;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  Add(5);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
}
#endif

}  // namespace
