#pragma once
// The plug-in's log channel as start-up makes it, for tests, the benchmark and the fuzzers that
// run the admission code without the plug-in's start-up.

#include <memory>
#include <string>

#include "admission/log.h"

namespace testing_support {

inline void CreatePluginLog(std::shared_ptr<spdlog::logger>& holder, const std::string& name) {
  holder = wardlane::MakePluginLogger(name);
  wardlane::SetPluginLogPattern(*holder);
}

}  // namespace testing_support
