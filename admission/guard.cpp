#include "admission/guard.h"

#include "admission/log.h"

namespace wardlane {

std::string CurrentFailureText() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& failure) {
      return failure.what();
    } catch (...) {
      return "unknown failure";
    }
  } catch (...) {
    return {};  // no memory left for the text
  }
}

void ReportFailure(const char* where, const std::string& text) noexcept {
  try {
    const auto& log = PluginLog();
    if (log == nullptr) return;
    log->error("{}: {}", where, text);
  } catch (...) {
    // Nothing left to tell it with.
  }
}

}  // namespace wardlane
