#pragma once
// The plug-in's log channel "Vudedoduz", over the host's shared sinks.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace wardlane {

// The holder of the channel; empty until start-up fills it.
std::shared_ptr<spdlog::logger>& PluginLog();

// A logger over a copy of the host's sink list as it is now, in the pattern
// "%D %R [%n][%l] %v" (local time, lines ending in "\r\n"), flushed at every line of level info and
// above. Not entered in spdlog's registry.
void CreatePluginLog(std::shared_ptr<spdlog::logger>& holder, const std::string& name);

// Writes `text` as it stands (never as a format) at `level`, when the channel exists.
void LogVerbatim(spdlog::level::level_enum level, std::string_view text);

}  // namespace wardlane
