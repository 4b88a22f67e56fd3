#pragma once
// Stand-in for the ArkApi framework, as the development server and the tests drive it: game
// functions by name, hooks, the command registry, the shared log sinks, the working directory and
// plug-in loading. The plug-in sees only the declarations in host/framework.h.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include "host/api/framework.h"

namespace standin {

// The host's own log line format, in local time, lines ending in "\r\n". A plug-in that sets a
// pattern on the shared sinks (spdlog 1.x keeps the formatter in each sink) changes the host's own
// lines on them as well; this one differs from Wardlane's, so that it shows.
inline constexpr char kHostPattern[] = "%Y-%m-%d %H:%M:%S [%n][%l] %v";
ARKAPI_API std::unique_ptr<spdlog::formatter> HostFormatter();

// The 8-bit text of a game string; characters above 0xFF become '?'.
ARKAPI_API std::string Narrow(const FString& text);

// A game string as the game side hands one to a plug-in: storage owned here, never given to the
// game allocator, so it is never released through it either.
class ARKAPI_API GameText {
 public:
  explicit GameText(std::string_view text);
  GameText(const GameText&) = delete;
  GameText& operator=(const GameText&) = delete;
  FString* get() { return reinterpret_cast<FString*>(raw_); }

 private:
  std::u16string chars_;
  alignas(FString) unsigned char raw_[sizeof(FString)];
};

// An RCON request as it reaches a command handler.
class ARKAPI_API GamePacket {
 public:
  GamePacket(std::int32_t id, std::int32_t type, std::string_view body);
  GamePacket(const GamePacket&) = delete;
  GamePacket& operator=(const GamePacket&) = delete;
  RCONPacket* get() { return reinterpret_cast<RCONPacket*>(raw_); }

 private:
  GameText body_;
  alignas(RCONPacket) unsigned char raw_[sizeof(RCONPacket)];
};

class ARKAPI_API Framework {
 public:
  static Framework& Get();

  // Game functions, as the game registers them before plug-ins load.
  void RegisterGameFunction(const std::string& name, void* entry);
  // The game has no such function after all (another build of it): hooks on it are refused.
  void ForgetGameFunction(const std::string& name) { functions_.erase(name); }
  // What GetAddress answers: the entry the game calls now. Counted.
  void* Lookup(std::string_view name);
  std::uint64_t LookupCount(std::string_view name) const;
  const std::map<std::string, std::uint64_t, std::less<>>& LookupCounts() const { return lookups_; }
  std::uint64_t TotalLookups() const { return total_lookups_; }

  // The entry that the game calls for `name` now, hooked or not. Not counted.
  template <typename Fn>
  Fn Current(const std::string& name) const {
    return reinterpret_cast<Fn>(CurrentEntry(name));
  }
  void* CurrentEntry(const std::string& name) const;
  bool InstallHook(const std::string& name, void* detour, void** original);
  // False, and the hook stays, when it is not there or removal is refused (see below).
  bool RemoveHook(const std::string& name, void* detour);
  // A host that cannot take hooks off again (another build of it): RemoveHook answers false.
  void RefuseHookRemoval(bool refuse) { refuse_hook_removal_ = refuse; }
  std::size_t HookCount() const;

  void AddConsoleCommand(const std::string& name, const ArkApi::ConsoleCommandFn& handler);
  void AddRconCommand(const std::string& name, const ArkApi::RconCommandFn& handler);
  void RemoveConsoleCommand(const std::string& name);
  void RemoveRconCommand(const std::string& name);
  // Faults to inject: the service operation (hook install, command registration) that comes
  // `after` more of them throws std::runtime_error, once; negative: none.
  void FailServiceCall(int after) { fail_service_call_in_ = after; }
  void CountServiceCall();
  // The service operations asked for since the last Reset, failed ones included.
  int ServiceCalls() const { return service_calls_; }
  // The names of the commands registered now, in the order they came.
  std::vector<std::string> ConsoleCommandNames() const;
  std::vector<std::string> RconCommandNames() const;
  bool HasConsoleCommand(std::string_view name) const;
  bool HasRconCommand(std::string_view name) const;
  // Runs the handler whose name is the line's first word (case-insensitive); false if none.
  bool RunConsoleCommand(APlayerController* player, const std::string& line);
  bool RunRconCommand(RCONClientConnection* connection, RCONPacket* packet, UWorld* world,
                      const std::string& line);

  std::vector<spdlog::sink_ptr>& Sinks() { return sinks_; }
  // The host's own log channel "ArkApi", over the sinks as they are when it is first used.
  spdlog::logger& Log();

  void SetCurrentDir(std::string dir) { current_dir_ = std::move(dir); }
  const std::string& CurrentDir() const { return current_dir_; }

  struct LoadResult {
    bool started = false;
    std::string error;  // why not, when not started
  };
  // Loads a plug-in library; its start-up runs inside. A plug-in that reports a failed start-up is
  // freed again (no unload call, as the Windows loader does when the attach fails), and the failure
  // is written to the host's log. Reads PluginInfo.json beside the library, for the log line.
  LoadResult LoadPlugin(const std::string& path);
  // "plugins.load NAME": the plug-in loaded before under that name, from the same file.
  LoadResult LoadPluginByName(const std::string& name);
  // The library of the plug-in loaded now under that name, or null.
  void* PluginLibrary(std::string_view name) const;

  struct UnloadResult {
    bool unloaded = false;
    std::string error;                     // why not, when not unloaded
    std::vector<std::string> left_behind;  // what of the plug-in's the host still held
  };
  // "plugins.unload NAME": calls the plug-in's exported Plugin_Unload when it has one, checks that
  // no hook and no command of the host leads into the library any more (each one that does is
  // written to the host's log as an error; nothing is cleaned up for the plug-in), frees the
  // library, and then writes a line of the host's own.
  UnloadResult UnloadPlugin(const std::string& name);
  void UnloadPlugins();

  // The automatic reloading of an update: for each loaded plug-in with a file of its library's
  // name and ".ArkApi" beside it, unloads the plug-in, moves that file over the library and loads
  // it again. Returns the name and outcome of each.
  std::vector<std::pair<std::string, LoadResult>> ApplyUpdates();

  void ReportStartFailure(const char* text);

  // Forgets everything: game functions, hooks, commands, counters, sinks. Plug-ins are unloaded.
  void Reset();

 private:
  struct Plugin;
  struct Hook {
    void* detour;
  };
  struct Function {
    void* game_entry = nullptr;
    std::vector<Hook> hooks;
  };
  struct Command {
    std::string name;
    ArkApi::ConsoleCommandFn console;
    ArkApi::RconCommandFn rcon;
  };

  Framework();
  const Command* FindCommand(const std::vector<Command>& commands, std::string_view line) const;
  void RegisterOwnCommands();
  std::vector<std::string> LeftBehind(void* library) const;
  UnloadResult Unload(Plugin& plugin, bool call_unload);

  std::map<std::string, Function, std::less<>> functions_;
  std::map<std::string, std::uint64_t, std::less<>> lookups_;
  std::uint64_t total_lookups_ = 0;
  std::vector<Command> console_commands_;
  std::vector<Command> rcon_commands_;
  std::vector<spdlog::sink_ptr> sinks_;
  std::shared_ptr<spdlog::logger> log_;
  std::string current_dir_ = ".";
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::string, std::string, std::less<>> plugin_paths_;  // by name, every one loaded
  Plugin* loading_ = nullptr;
  int fail_service_call_in_ = -1;
  int service_calls_ = 0;
  bool refuse_hook_removal_ = false;
};

}  // namespace standin
