/*
 * Forwards the plug-in's requests to the framework's hook and command services. Command names are
 * turned into game strings with FStringFromNarrow, so non-ASCII bytes become '?'. A failed hook
 * becomes an exception. The start-failure reporter is looked up by export name in the framework
 * library at each call, and is optional.
 */
#include "host/framework.h"

#include <stdexcept>

#include "host/api/names.h"
#include "host/exports.h"
#include "host/game.h"

namespace host {

std::string ServerDir() { return ArkApi::Tools::GetCurrentDir(); }

void InstallRawHook(const std::string& function_name, void* detour, void** original) {
  // On success the framework has filled `*original`.
  if (ArkApi::GetHooks().InstallHook(function_name, detour, original)) return;
  // Appended, not added with operator+: that template would be emitted here, and exported.
  std::string reason = "the host cannot hook ";
  reason += function_name;
  // Throwing keeps the caller from ever running with `*original` unset.
  throw std::runtime_error(reason);
}

void RegisterConsoleCommand(std::string_view name, const ArkApi::ConsoleCommandFn& handler) {
  // The game string is built with the game allocator and freed by its destructor when the call
  // returns.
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
  // Null when the framework library does not export the reporter; the text is then dropped and
  // false returned.
  const auto report = reinterpret_cast<Report>(
      FindExportedFunction(names::kFrameworkLibrary, names::kReportPluginStartFailure));
  if (report == nullptr) return false;
  report(text);
  return true;
}

}  // namespace host
