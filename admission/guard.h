#pragma once
// Host callbacks must not let an exception reach the game server.

#include <exception>
#include <utility>

namespace wardlane {

// Writes one error line naming `where` and the failure; itself never throws.
void ReportFailure(const char* where, const std::exception* failure) noexcept;

// Runs `work`; a failure is reported and swallowed. Returns whether `work` completed.
template <typename Work>
bool RunGuarded(const char* where, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (const std::exception& failure) {
    ReportFailure(where, &failure);
  } catch (...) {
    ReportFailure(where, nullptr);
  }
  return false;
}

}  // namespace wardlane
