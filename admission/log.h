#pragma once
// The plug-in's log channel "Vudedoduz", over the host's shared sinks.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace wardlane {

// The holder of the channel; empty until start-up fills it, and again once the plug-in unloads.
std::shared_ptr<spdlog::logger>& PluginLog();

// A logger over a copy of the host's sink list as it is now, flushed at every line of level info
// and above. Not entered in spdlog's registry, so that a logger of the same name anywhere is no
// obstacle.
std::shared_ptr<spdlog::logger> MakePluginLogger(const std::string& name);

// Sets the channel's pattern "%D %R [%n][%l] %v" (local time, lines ending in "\r\n") on the
// logger's sinks. The sinks are the host's: its own lines on them take the pattern too.
void SetPluginLogPattern(spdlog::logger& logger);

// Before the library goes: when the pattern was set, each of the logger's sinks gets a formatter of
// the same pattern made by the sink's own code (the one set here has its code in this library, and
// the host's next line would call into it), then `holder` lets go of the logger. Never throws.
void ReleasePluginLog(std::shared_ptr<spdlog::logger>& holder, bool pattern_set) noexcept;

// Writes `text` as it stands (never as a format) at `level`, when the channel exists.
void LogVerbatim(spdlog::level::level_enum level, std::string_view text);

}  // namespace wardlane
