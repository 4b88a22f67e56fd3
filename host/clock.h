#pragma once
// The system clock, in the ticks the plug-in keeps its times in. The plug-in reads it through a
// host::System (host/system.h), which tests replace with one of their own.

#include <cstdint>

namespace host {

// 100-nanosecond ticks since 1970-01-01 00:00:00 UTC.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kNanosecondsPerTick = 1'000'000'000 / kTicksPerSecond;
std::int64_t SystemTicks();

}  // namespace host
