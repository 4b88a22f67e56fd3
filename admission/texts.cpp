/*
 * Formats counts with a singular or plural noun, escapes and cuts quoted file text, and turns tick
 * times into whole seconds for local or UTC formatting.
 */
#include "admission/texts.h"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "host/clock.h"

namespace wardlane {

std::string Entries(std::size_t count) {
  return fmt::format("{} {}", count, count == 1 ? "entry" : "entries");
}

std::string Lines(std::size_t count) {
  return fmt::format("{} {}", count, count == 1 ? "line" : "lines");
}

std::string Quoted(std::string_view text) {
  constexpr std::size_t kMaxQuoted = 80;
  std::string shown;
  // The cut to 80 comes before escaping, so the result can be longer: 81 tabs give 160 characters
  // and then "...".
  for (const char c : text.substr(0, kMaxQuoted)) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\0') {
      shown += "\\0";  // the game's strings end at a NUL: the rest of a reply would be lost
    } else {
      shown += c;
    }
  }
  // Compares the unescaped length, so text of exactly 80 characters gets no dots.
  if (text.size() > kMaxQuoted) shown += "...";
  return shown;
}

std::string LocalMinute(std::int64_t ticks) {
  // Integer division drops the fraction of a second, and for a negative tick time it rounds toward
  // the epoch.
  const auto seconds = static_cast<std::time_t>(ticks / host::kTicksPerSecond);
  return fmt::format("{:%m/%d/%y %H:%M}", fmt::localtime(seconds));
}

std::string LocalSecond(std::int64_t ticks) {
  const auto seconds = static_cast<std::time_t>(ticks / host::kTicksPerSecond);
  return fmt::format("{:%m/%d/%y %H:%M:%S}", fmt::localtime(seconds));
}

std::string LocalTimeOfDay(std::int64_t ticks) {
  const auto seconds = static_cast<std::time_t>(ticks / host::kTicksPerSecond);
  return fmt::format("{:%H:%M:%S}", fmt::localtime(seconds));
}

std::string UtcTime(std::int64_t ticks) {
  const auto seconds = static_cast<std::time_t>(ticks / host::kTicksPerSecond);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(seconds));
}

}  // namespace wardlane
