#include "host/clock.h"

#include <chrono>

namespace host {

std::int64_t SystemTicks() {
  // The runtime's system clock counts from 1970-01-01 00:00:00 UTC on every platform we build for.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace host
