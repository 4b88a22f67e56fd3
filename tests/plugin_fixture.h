#pragma once
// A test that runs the real plug-in library in the stand-in server, in a server folder of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/server/server.h"
#include "testing/temp_dir.h"
#include "testing/test_sink.h"

namespace testing_support {

// Players of the tests: one on the list, one stranger to it, and the operator who types commands.
inline constexpr std::uint64_t kListed = 76561198000000001ULL;
inline constexpr std::uint64_t kStranger = 76561198000000002ULL;
inline constexpr std::uint64_t kOperator = 5;

class PluginFixture : public ::testing::Test {
 protected:
  // Loads Permissions (unless told not to) and the plug-in; one server at a time.
  standin::Framework::LoadResult Start(bool with_permissions = true) {
    server_.reset();
    server_ = std::make_unique<standin::Server>(
        standin::Server::Options{.dir = dir_.str(),
                                 .plugin_path = plugin_path_,
                                 .permissions_path = with_permissions ? permissions_path_ : "",
                                 .sinks = {sink_}});
    return server_->Start();
  }

  // The lines of the plug-in's channel but for its refusals and the lists it took (RefusalLines and
  // LoadedLines have those); the host writes its own under another name.
  std::vector<std::string> PluginLines() {
    std::vector<std::string> lines = LinesOf("[Vudedoduz]");
    std::erase_if(lines, [](const std::string& line) {
      return line.find("[info] Refused ") != std::string::npos ||
             line.find("[info] Loaded ") != std::string::npos;
    });
    return lines;
  }
  std::vector<std::string> RefusalLines() { return LinesOf("[Vudedoduz][info] Refused "); }
  std::vector<std::string> LoadedLines() { return LinesOf("[Vudedoduz][info] Loaded "); }
  std::vector<std::string> HostLines() { return LinesOf("[ArkApi]"); }
  std::vector<std::string> LinesOf(const std::string& channel) {
    std::vector<std::string> lines;
    for (auto& line : sink_->lines()) {
      if (line.find(channel) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // As the plug-in writes it: the server folder and "/PlayersWardlaneList.txt", whatever separators
  // the folder uses.
  std::string ListPath() const { return dir_.str() + "/" + kListFile; }

  TempDir dir_;
  std::string plugin_path_ = WARDLANE_PLUGIN_PATH;
  std::string permissions_path_ = WARDLANE_PERMISSIONS_PATH;
  std::shared_ptr<TestSink> sink_ = std::make_shared<TestSink>();
  std::unique_ptr<standin::Server> server_;
};

}  // namespace testing_support
