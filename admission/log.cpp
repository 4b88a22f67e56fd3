#include "admission/log.h"

#include <spdlog/pattern_formatter.h>

#include "host/framework.h"

namespace wardlane {

std::shared_ptr<spdlog::logger>& PluginLog() {
  static std::shared_ptr<spdlog::logger> holder;
  return holder;
}

void CreatePluginLog(std::shared_ptr<spdlog::logger>& holder, const std::string& name) {
  const auto& sinks = host::LogSinks();
  holder = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
  holder->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%D %R [%n][%l] %v", spdlog::pattern_time_type::local, "\r\n"));
  holder->flush_on(spdlog::level::info);
}

void LogVerbatim(spdlog::level::level_enum level, std::string_view text) {
  const auto& log = PluginLog();
  if (log != nullptr) log->log(level, spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace wardlane
