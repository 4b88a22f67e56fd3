#pragma once
// What the plug-in uses of the ArkApi framework. The framework is a library of the host process;
// its service objects are fetched anew before every use and never kept.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "host/color.h"
#include "host/compiler.h"
#include "host/fstring.h"
#include "host/game_types.h"

#if defined(ARKAPI_BUILDING)
#define ARKAPI_API WARDLANE_DLL_EXPORT
#else
#define ARKAPI_API WARDLANE_DLL_IMPORT
#endif

namespace ArkApi {

// The service interfaces are abstract classes the framework implements; only the functions below
// are imported from its library.
class IHooks {
 public:
  virtual ~IHooks() = default;
  // The game calls `detour` in place of the named function from now on; `*original` receives the
  // entry through which the game's own function can still be called.
  virtual bool InstallHook(const std::string& function_name, void* detour, void** original) = 0;
};

using ConsoleCommandFn = std::function<void(APlayerController*, FString*, bool)>;
using RconCommandFn = std::function<void(RCONClientConnection*, RCONPacket*, UWorld*)>;

class ICommands {
 public:
  virtual ~ICommands() = default;
  // The registry keeps copies of the name and the function object.
  virtual void RegisterConsoleCommand(const FString& command, const ConsoleCommandFn& callback) = 0;
  virtual void RegisterRconCommand(const FString& command, const RconCommandFn& callback) = 0;
};

class IApiUtils {
 public:
  virtual ~IApiUtils() = default;
  // One chat line to one player; a null controller gets nothing. Implemented on the plug-in's side
  // (host/chat.cpp): nothing of the utilities object's own state is read.
  void SendColoredChat(AShooterPlayerController* player, PackedColor color, const char* format);
};

ARKAPI_API IHooks& GetHooks();
ARKAPI_API ICommands& GetCommands();
ARKAPI_API IApiUtils& GetApiUtils();

namespace Tools {
// The server's working directory, without a trailing separator.
ARKAPI_API std::string GetCurrentDir();
}  // namespace Tools

}  // namespace ArkApi

// Optional, and so never imported: a host that offers it under this exported name hears from inside
// the library's load notification that the plug-in failed to start, and why; it then reports it and
// unloads the library. The framework of a real server has no such function: there a failed start-up
// fails the load itself (Windows), and the framework reports that.
using ReportPluginStartFailureFn = void (*)(const char* text);
inline constexpr char kReportPluginStartFailure[] = "ArkApiReportPluginStartFailure";

namespace host {
// Tells the host why start-up failed, when the host offers a way to hear it; false when not.
bool ReportStartFailure(const char* text) noexcept;
}  // namespace host

ARKAPI_API std::vector<std::shared_ptr<spdlog::sinks::sink>>& GetLogSinks();

// The entry of a game function, by its "Class.Function" name. Never null for the names the plug-in
// uses; the plug-in looks every name up at every call.
ARKAPI_API void* GetAddress(const std::string& function_name);

// Typed form of IHooks::InstallHook.
template <typename Fn>
bool InstallGameHook(const std::string& function_name, Fn detour, Fn* original) {
  return ArkApi::GetHooks().InstallHook(function_name, reinterpret_cast<void*>(detour),
                                        reinterpret_cast<void**>(original));
}
