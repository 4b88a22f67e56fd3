/*
 * Builds the plug-in's logger over the host's sinks, sets the shared line pattern and later puts
 * it back, and writes raw text through the logger that PluginLog holds.
 */
#include "admission/log.h"

#include <spdlog/pattern_formatter.h>

#include "host/framework.h"

namespace wardlane {
namespace {

constexpr char kPattern[] = "%D %R [%n][%l] %v";

}  // namespace

std::shared_ptr<spdlog::logger>& PluginLog() {
  // A function-local static, made on the first call, so every caller gets the same holder whatever
  // the start-up order.
  static std::shared_ptr<spdlog::logger> holder;
  return holder;
}

std::shared_ptr<spdlog::logger> MakePluginLogger(const std::string& name) {
  const auto& sinks = host::LogSinks();
  auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
  logger->flush_on(spdlog::level::info);
  return logger;
}

void SetPluginLogPattern(spdlog::logger& logger) {
  logger.set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kPattern, spdlog::pattern_time_type::local, "\r\n"));
}

void ReleasePluginLog(std::shared_ptr<spdlog::logger>& holder, bool pattern_set) noexcept {
  if (holder == nullptr) return;
  if (pattern_set) {
    for (const auto& sink : holder->sinks()) {
      try {
        // The pattern set through the sink itself gets a formatter built by the sink's own code; a
        // sink that throws keeps its formatter, and the other sinks are still tried.
        sink->set_pattern(kPattern);
      } catch (...) {
        // Nothing better to give it; the host keeps what it has.
      }
    }
  }
  holder.reset();
}

void LogVerbatim(spdlog::level::level_enum level, std::string_view text) {
  const auto& log = PluginLog();
  // The text goes in as a string view, not as a format string, so braces in it are printed as they
  // stand.
  if (log != nullptr) log->log(level, spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace wardlane
