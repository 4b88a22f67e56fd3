/*
 * Reads the system clock as 100-nanosecond ticks since the Unix epoch, and gives a short English
 * text for each way opening a file can fail.
 */
#include "host/platform.h"

#include <chrono>

namespace host {

std::int64_t SystemTicks() {
  // The runtime's system clock counts from 1970-01-01 00:00:00 UTC on every platform we build for.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;
  // duration_cast truncates, so any part below one tick is dropped: 1.23456789 s becomes 12345678
  // ticks.
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* OpenFailureText(OpenFailure failure) noexcept {
  switch (failure) {
    case OpenFailure::kNotFound:
      return "not found";
    case OpenFailure::kPermissionDenied:
      return "permission denied";
    case OpenFailure::kFolder:
      return "is a folder";
    case OpenFailure::kNotRegular:
      return "not a regular file";
    case OpenFailure::kBrokenLink:
      return "broken link";
    // kNone and kOther fall through to the generic text, as would any value not listed.
    case OpenFailure::kNone:
    case OpenFailure::kOther:
      break;
  }
  return "cannot be opened";
}

}  // namespace host
