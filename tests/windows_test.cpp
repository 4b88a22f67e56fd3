// The plug-in as a DLL: its entry point's notifications, a start-up that fails the load, the
// Windows way of opening the list file, and Permissions absent.

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/plugin_fixture.h"

namespace {

using testing_support::kConfigFile;
using testing_support::kListFile;

class WindowsTest : public testing_support::PluginFixture {
 protected:
  void SetUp() override {
    dir_.Write(kConfigFile, R"({"Interval": 0})");
    dir_.Write(kListFile, "76561198000000001\r\n");
  }
};

TEST_F(WindowsTest, ProcessAttachStartsThePlugin) {
  ASSERT_TRUE(Start().started);
  EXPECT_NE(GetModuleHandleA("Wardlane.dll"), nullptr);
  EXPECT_EQ(server_->framework().HookCount(), 2u);
  EXPECT_TRUE(server_->framework().HasConsoleCommand("Wardlane.ReloadConfig"));
  EXPECT_TRUE(server_->Join(76561198000000001ULL));
}

TEST_F(WindowsTest, ThreadNotificationsAndDetachChangeNothing) {
  ASSERT_TRUE(Start().started);
  const auto lines_before = sink_->lines().size();        // the host's load line
  for (int i = 0; i < 3; ++i) std::thread([] {}).join();  // thread attach and detach
  EXPECT_EQ(server_->framework().HookCount(), 2u);
  EXPECT_EQ(sink_->lines().size(), lines_before);
  EXPECT_TRUE(server_->Join(76561198000000001ULL));

  server_.reset();  // the host unloads the DLL: process detach
  EXPECT_EQ(GetModuleHandleA("Wardlane.dll"), nullptr);
}

TEST_F(WindowsTest, FailedStartUpFailsTheLoad) {
  dir_.Remove(kConfigFile);
  const auto result = Start();
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.error, "Can't open config.json");
  EXPECT_EQ(GetModuleHandleA("Wardlane.dll"), nullptr) << "the loader unloaded the DLL";
  EXPECT_EQ(server_->framework().HookCount(), 0u);
  EXPECT_FALSE(server_->framework().HasConsoleCommand("Wardlane.ReloadConfig"));
  EXPECT_FALSE(server_->framework().HasRconCommand("Wardlane.ReloadConfig"));
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 2u) << "Permissions loaded, Wardlane not";
  EXPECT_NE(lines[1].find("[ArkApi][error] Failed to load plugin Wardlane: Can't open config.json"),
            std::string::npos);
  EXPECT_FALSE(server_->Join(76561198000000001ULL)) << "the game's own check answers";
  EXPECT_EQ(server_->game().game_join_checks, 1u);
}

TEST_F(WindowsTest, ListWithCrLfAndCtrlZ) {
  dir_.Write(kListFile, std::string("1\r\n2\r\n3\x1a"
                                    "4\r\n"));
  ASSERT_TRUE(Start().started);
  EXPECT_TRUE(server_->Join(1));
  EXPECT_TRUE(server_->Join(2));
  EXPECT_TRUE(server_->Join(3));
  EXPECT_FALSE(server_->Join(4)) << "0x1A ends the text";
}

// A list that a program holds open for writing (an editor saving in place) is not taken while it
// does; once it has closed the file, the next due reload takes the whole of it.
TEST_F(WindowsTest, ListOpenForWritingElsewhereIsReadOnceClosed) {
  ASSERT_TRUE(Start().started);
  ASSERT_TRUE(server_->Join(76561198000000001ULL));
  HANDLE editor = CreateFileA(ListPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(editor, INVALID_HANDLE_VALUE);
  const char text[] = "5\r\n";
  DWORD written = 0;
  SetEndOfFile(editor);
  WriteFile(editor, text, sizeof text - 1, &written, nullptr);
  FlushFileBuffers(editor);
  EXPECT_FALSE(server_->Join(5)) << "not read while the editor has it open";
  EXPECT_TRUE(server_->Join(76561198000000001ULL)) << "the list in force stays";
  const auto reply = server_->Rcon("Wardlane.ReloadList");
  ASSERT_EQ(reply.replies.size(), 1u);
  EXPECT_EQ(reply.replies[0].text,
            "PlayersWardlaneList.txt is being written by another program; keeping 1 entry; try "
            "again in a moment");
  CloseHandle(editor);
  EXPECT_TRUE(server_->Join(5));
  EXPECT_FALSE(server_->Join(76561198000000001ULL));
  for (const auto& line : PluginLines()) {
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;
  }
}

TEST_F(WindowsTest, PermissionsAbsent) {
  ASSERT_TRUE(Start(/*with_permissions=*/false).started);
  EXPECT_EQ(GetModuleHandleA("Permissions.dll"), nullptr);
  EXPECT_TRUE(server_->Join(76561198000000001ULL));
  EXPECT_FALSE(server_->Join(5));
  EXPECT_FALSE(server_->Join(std::nullopt));
  EXPECT_EQ(PluginLines().size(), 1u) << "one error line at most";
}

// Whether this system renames over a file that others hold open (sharing deleting) with POSIX
// semantics, as Windows 10 does; Wine 8 does not.
bool RenamesOverOpenFiles(const std::filesystem::path& folder) {
  const auto target = (folder / "probe-target").wstring();
  const auto source = (folder / "probe-source").wstring();
  for (const auto& name : {target, source}) {
    CloseHandle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  const bool renamed = MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  CloseHandle(reader);
  DeleteFileW(target.c_str());
  DeleteFileW(source.c_str());
  return renamed;
}

// An edit replaces the list while another process reads it, as Wardlane's own reads open it (to
// share deleting), where the system can rename over an open file; where it cannot, the edit fails
// cleanly. A reader that does not share deleting holds the rename off, and the edit gives up after
// a while, the old file as it was.
TEST_F(WindowsTest, EditReplacesAListThatAnotherReaderHoldsOpen) {
  ASSERT_TRUE(Start().started);
  // The edit renames with POSIX semantics where the system has them, which the classic rename of
  // the probe does not show: only a system that can do this at all is asked to.
  const bool posix_renames = RenamesOverOpenFiles(dir_.path()) || !std::getenv("WINEPREFIX");
  const auto read_file = [&] {
    std::ifstream in(ListPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  HANDLE sharing = CreateFileA(ListPath().c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
  const auto added = server_->Rcon("Wardlane.Add 5");
  CloseHandle(sharing);
  ASSERT_EQ(added.replies.size(), 1u);
  if (!posix_renames) {
    // Wine: no rename over an open file at all. The edit fails cleanly, then goes through.
    EXPECT_TRUE(added.replies[0].text.starts_with("could not write PlayersWardlaneList.txt: "));
    EXPECT_EQ(read_file(), "76561198000000001\r\n");
    ASSERT_EQ(server_->Rcon("Wardlane.Add 5").replies.size(), 1u);
  } else {
    EXPECT_EQ(added.replies[0].text, "5: added to PlayersWardlaneList.txt (line 2); 2 entries");
  }
  EXPECT_EQ(read_file(), "76561198000000001\r\n5\r\n");

  HANDLE holding = CreateFileA(ListPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holding, INVALID_HANDLE_VALUE);
  const auto refused = server_->Rcon("Wardlane.Add 6");
  CloseHandle(holding);
  ASSERT_EQ(refused.replies.size(), 1u);
  EXPECT_TRUE(refused.replies[0].text.starts_with("could not write PlayersWardlaneList.txt: "))
      << refused.replies[0].text;
  EXPECT_EQ(read_file(), "76561198000000001\r\n5\r\n") << "the old file, as it was";
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
  EXPECT_TRUE(server_->Join(5));
  EXPECT_FALSE(server_->Join(6));
}

}  // namespace
