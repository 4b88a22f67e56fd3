#pragma once
// How replies and log lines write counts, quoted file text and times.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wardlane {

// "1 entry", "2 entries".
std::string Entries(std::size_t count);

// "1 line", "2 lines".
std::string Lines(std::size_t count);

// `text` as a reply quotes it: tabs, carriage returns and NUL bytes shown as \t, \r and \0, and
// cut to 80 characters with "..." after them.
std::string Quoted(std::string_view text);

// Tick time as local time in the log's form, MM/DD/YY HH:MM, to the second, MM/DD/YY HH:MM:SS, and
// the time of day alone, HH:MM:SS.
std::string LocalMinute(std::int64_t ticks);
std::string LocalSecond(std::int64_t ticks);
std::string LocalTimeOfDay(std::int64_t ticks);

// Tick time in UTC as ISO 8601 writes it, for machines: "2026-12-13T10:15:02Z".
std::string UtcTime(std::int64_t ticks);

}  // namespace wardlane
