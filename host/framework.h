#pragma once
// The plug-in's door to the framework's services: the server's folder, game hooks and the command
// registry. Every call fetches the service object anew.

#include <string>
#include <string_view>

#include "host/api/framework.h"

namespace host {

// The server's working directory, without a trailing separator: files are found by appending a
// path that begins with "/".
std::string ServerDir();

// The game calls `detour` in place of the named function from now on; `*original` receives the
// game's own entry. Throws std::runtime_error when the host cannot hook it (a game without that
// function, say): `*original` would be nothing to call.
void InstallRawHook(const std::string& function_name, void* detour, void** original);
template <typename Fn>
void InstallHook(const std::string& function_name, Fn detour, Fn* original) {
  InstallRawHook(function_name, reinterpret_cast<void*>(detour),
                 reinterpret_cast<void**>(original));
}

// Takes the hook of `detour` off the named function again.
template <typename Fn>
bool RemoveHook(const std::string& function_name, Fn detour) {
  return ArkApi::GetHooks().RemoveHook(function_name, reinterpret_cast<void*>(detour));
}

// Registers `name` with the framework's command registry, which keeps copies of both.
void RegisterConsoleCommand(std::string_view name, const ArkApi::ConsoleCommandFn& handler);
void RegisterRconCommand(std::string_view name, const ArkApi::RconCommandFn& handler);
void UnregisterConsoleCommand(std::string_view name);
void UnregisterRconCommand(std::string_view name);

// The host's log sinks as they are now.
const std::vector<std::shared_ptr<spdlog::sinks::sink>>& LogSinks();

// Tells the host why start-up failed, when the host offers a way to hear it; false when not.
bool ReportStartFailure(const char* text) noexcept;

}  // namespace host
