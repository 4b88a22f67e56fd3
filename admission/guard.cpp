#include "admission/guard.h"

#include "plugin/log.h"

namespace wardlane {

void ReportFailure(const char* where, const std::exception* failure) noexcept {
  try {
    const auto& log = PluginLog();
    if (log == nullptr) return;
    log->error("{}: {}", where, failure != nullptr ? failure->what() : "unknown failure");
  } catch (...) {
    // Nothing left to tell it with.
  }
}

}  // namespace wardlane
