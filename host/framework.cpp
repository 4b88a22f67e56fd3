#include "host/framework.h"

#include "host/api/names.h"
#include "host/fstring.h"
#include "host/platform.h"

namespace host {

std::string ServerDir() { return ArkApi::Tools::GetCurrentDir(); }

void RegisterConsoleCommand(std::string_view name, const ArkApi::ConsoleCommandFn& handler) {
  const FString command = FStringFromNarrow(std::string(name));
  ArkApi::GetCommands().RegisterConsoleCommand(command, handler);
}

void RegisterRconCommand(std::string_view name, const ArkApi::RconCommandFn& handler) {
  const FString command = FStringFromNarrow(std::string(name));
  ArkApi::GetCommands().RegisterRconCommand(command, handler);
}

void UnregisterConsoleCommand(std::string_view name) {
  const FString command = FStringFromNarrow(std::string(name));
  ArkApi::GetCommands().UnregisterConsoleCommand(command);
}

void UnregisterRconCommand(std::string_view name) {
  const FString command = FStringFromNarrow(std::string(name));
  ArkApi::GetCommands().UnregisterRconCommand(command);
}

const std::vector<std::shared_ptr<spdlog::sinks::sink>>& LogSinks() { return GetLogSinks(); }

bool ReportStartFailure(const char* text) noexcept {
  using Report = void (*)(const char* text);
  const auto report = reinterpret_cast<Report>(
      FindExportedFunction(names::kFrameworkLibrary, names::kReportPluginStartFailure));
  if (report == nullptr) return false;
  report(text);
  return true;
}

}  // namespace host
