#pragma once
// What the plug-in uses of the ArkApi framework, declared as the framework exports it. The
// framework is a library of the host process; its service objects are fetched anew before every
// use and never kept. Plug-in code reaches it through host/framework.h.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "host/api/game_types.h"
#include "host/compiler.h"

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
  // Takes `detour` off the named function: the game calls its own function again. False when no
  // such hook is installed.
  virtual bool RemoveHook(const std::string& function_name, void* detour) = 0;
};

using ConsoleCommandFn = std::function<void(APlayerController*, FString*, bool)>;
using RconCommandFn = std::function<void(RCONClientConnection*, RCONPacket*, UWorld*)>;

class ICommands {
 public:
  virtual ~ICommands() = default;
  // The registry keeps copies of the name and the function object.
  virtual void RegisterConsoleCommand(const FString& command, const ConsoleCommandFn& callback) = 0;
  virtual void RegisterRconCommand(const FString& command, const RconCommandFn& callback) = 0;
  // The command is unknown from then on.
  virtual void UnregisterConsoleCommand(const FString& command) = 0;
  virtual void UnregisterRconCommand(const FString& command) = 0;
};

class IApiUtils {
 public:
  virtual ~IApiUtils() = default;
};

ARKAPI_API IHooks& GetHooks();
ARKAPI_API ICommands& GetCommands();
ARKAPI_API IApiUtils& GetApiUtils();

namespace Tools {
// The server's working directory, without a trailing separator.
ARKAPI_API std::string GetCurrentDir();
}  // namespace Tools

}  // namespace ArkApi

ARKAPI_API std::vector<std::shared_ptr<spdlog::sinks::sink>>& GetLogSinks();

// The entry of a game function, by its "Class.Function" name. Never null for the names the plug-in
// uses; the plug-in looks every name up at every call.
ARKAPI_API void* GetAddress(const std::string& function_name);
