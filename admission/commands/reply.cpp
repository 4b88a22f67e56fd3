/*
 * Formats counts with their singular or plural noun, and host ticks as local month/day/year
 * hour:minute, for command replies.
 */
#include "admission/commands/reply.h"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "host/platform.h"

namespace wardlane {

std::string Entries(std::size_t count) {
  return fmt::format("{} {}", count, count == 1 ? "entry" : "entries");
}

std::string Lines(std::size_t count) {
  return fmt::format("{} {}", count, count == 1 ? "line" : "lines");
}

std::string LocalMinute(std::int64_t ticks) {
  // Ticks become whole seconds by integer division, so any fraction of a second is dropped.
  const auto seconds = static_cast<std::time_t>(ticks / host::kTicksPerSecond);
  return fmt::format("{:%m/%d/%y %H:%M}", fmt::localtime(seconds));
}

}  // namespace wardlane
