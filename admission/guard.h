#pragma once
// Host callbacks must not let an exception reach the game server.

#include <exception>
#include <string>
#include <utility>

namespace wardlane {

// The text of the exception being handled: what() of a standard exception, a fixed text for
// anything else. Call only inside a catch block.
std::string CurrentFailureText() noexcept;

// Writes one error line, "where: failure text"; itself never throws.
void ReportFailure(const char* where, const std::string& text) noexcept;

// Runs `work`; a failure is reported and swallowed. Returns whether `work` completed.
template <typename Work>
bool RunGuarded(const char* where, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (...) {
    ReportFailure(where, CurrentFailureText());
  }
  return false;
}

}  // namespace wardlane
