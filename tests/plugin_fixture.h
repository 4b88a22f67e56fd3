#pragma once
// A test that runs the real plug-in library in the stand-in server, in a server folder of its own.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "standin/server/server.h"
#include "testing/temp_dir.h"
#include "testing/test_sink.h"

namespace testing_support {

class PluginFixture : public ::testing::Test {
 protected:
  // Loads Permissions (unless told not to) and the plug-in; one server at a time.
  standin::Framework::LoadResult Start(bool with_permissions = true) {
    server_.reset();
    server_ = std::make_unique<standin::Server>(standin::Server::Options{
        .dir = dir_.str(),
        .plugin_path = WARDLANE_PLUGIN_PATH,
        .permissions_path = with_permissions ? WARDLANE_PERMISSIONS_PATH : "",
        .sinks = {sink_}});
    return server_->Start();
  }

  // As the plug-in writes it: the server folder and "/PlayersWardlaneList.txt", whatever separators
  // the folder uses.
  std::string ListPath() const { return dir_.str() + "/" + kListFile; }

  TempDir dir_;
  std::shared_ptr<TestSink> sink_ = std::make_shared<TestSink>();
  std::unique_ptr<standin::Server> server_;
};

}  // namespace testing_support
