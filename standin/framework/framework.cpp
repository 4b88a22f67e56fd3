/*
 * Emulates the host framework for plug-ins through the singleton Framework: game functions carry
 * stacks of hooks, console and RCON commands sit in lists matched by their first word, and
 * plug-ins are loaded from dynamic libraries and unloaded again. The exported ArkApi interfaces at
 * the end route their calls into Framework::Get(). While LoadPlugin opens a library, loading_
 * points at that plug-in, so a failure reported from the library's load notification is recorded
 * against it. Unloading calls Plugin_Unload, logs whatever still leads into the library and parks
 * command function objects before closing it. Counters and failure switches let tests inspect
 * lookups and make service calls or hook removals fail.
 */
#include "standin/framework/framework.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <spdlog/pattern_formatter.h>
#include <nlohmann/json.hpp>

#include "standin/framework/dynamic_library.h"

namespace standin {

// `failed` and `failure` are set only by ReportStartFailure while this plug-in is loading_;
// `handle` is null before opening and after closing.
struct Framework::Plugin {
  std::string path;
  std::string name;  // the library's file name up to its first dot
  void* handle = nullptr;
  std::string failure;
  bool failed = false;
};

namespace {

// Installing a hook counts as a service call and so can be made to throw; removing one is never
// counted.
class Hooks final : public ArkApi::IHooks {
 public:
  bool InstallHook(const std::string& name, void* detour, void** original) override {
    Framework::Get().CountServiceCall();
    return Framework::Get().InstallHook(name, detour, original);
  }
  bool RemoveHook(const std::string& name, void* detour) override {
    return Framework::Get().RemoveHook(name, detour);
  }
};

// Registrations are counted service calls that can fail; unregistrations are not. Names are
// narrowed before storage.
class Commands final : public ArkApi::ICommands {
 public:
  void RegisterConsoleCommand(const FString& command,
                              const ArkApi::ConsoleCommandFn& callback) override {
    Framework::Get().CountServiceCall();
    Framework::Get().AddConsoleCommand(Narrow(command), callback);
  }
  void RegisterRconCommand(const FString& command, const ArkApi::RconCommandFn& callback) override {
    Framework::Get().CountServiceCall();
    Framework::Get().AddRconCommand(Narrow(command), callback);
  }
  void UnregisterConsoleCommand(const FString& command) override {
    Framework::Get().RemoveConsoleCommand(Narrow(command));
  }
  void UnregisterRconCommand(const FString& command) override {
    Framework::Get().RemoveRconCommand(Narrow(command));
  }
};

class ApiUtils final : public ArkApi::IApiUtils {};

// Leading spaces or tabs are skipped; "  plugins.load  X" gives "plugins.load", and a blank line
// gives an empty view.
std::string_view FirstWord(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of(" \t"));
}

// Byte-wise, through unsigned char so tolower gets a valid argument; only equal lengths can match.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The folder and everything from the first dot are dropped: "dir/Foo.dll" and "dir/Foo.v2.dll"
// both give "Foo".
std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// What the load line says of a plug-in: "NAME VVERSION" from the PluginInfo.json beside its
// library, or its file name alone when there is none to read.
std::string Described(const std::string& path, const std::string& name) {
  std::ifstream file(std::filesystem::path(path).parent_path() / "PluginInfo.json");
  if (!file) return name;
  // Parsing without exceptions turns a malformed file into a discarded value, which fails the
  // object check and falls back to the name.
  const nlohmann::json info = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) return name;
  std::string described = info.value("FullName", name);
  const auto version = info.find("Version");
  // A numeric Version is appended as JSON prints it, so 1.5 gives "Foo V1.5"; a string version is
  // ignored.
  if (version != info.end() && version->is_number()) {
    described += " V" + version->dump();
  }
  return described;
}

// Whether a function object holds code or data of `library`: its words are looked at one by one
// (the function's own pointer, or the pointers of the wrapper that calls it).
template <typename Function>
bool FunctionInLibrary(void* library, const Function& function) {
  if (!function) return false;
  const auto* words = reinterpret_cast<const unsigned char*>(&function);
  // Each whole pointer-sized word is checked; a 32-byte object on a 64-bit build gives words at
  // offsets 0, 8, 16 and 24, and a trailing partial word is skipped.
  for (std::size_t at = 0; at + sizeof(void*) <= sizeof function; at += sizeof(void*)) {
    void* word = nullptr;
    std::memcpy(&word, words + at, sizeof word);
    if (AddressInLibrary(library, word)) return true;
  }
  return false;
}

std::string Argument(std::string_view line) {
  const auto word = FirstWord(line);
  // The argument starts after the first occurrence of the command word and is trimmed, at its end
  // also of CR and LF: "plugins.load  Foo \r\n" gives "Foo".
  const auto rest = line.substr(line.find(word) + word.size());
  const auto start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const auto end = rest.find_last_not_of(" \t\r\n");
  return std::string(rest.substr(start, end + 1 - start));
}

}  // namespace

// Stops at count, a null buffer or the first zero; characters above 0xFF become '?', the rest keep
// their low byte.
std::string Narrow(const FString& text) {
  std::string result;
  for (std::int32_t i = 0; i < text.count && text.data != nullptr && text.data[i] != 0; ++i) {
    const char16_t c = text.data[i];
    result.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  }
  return result;
}

GameText::GameText(std::string_view text) : chars_(text.begin(), text.end()) {
  // The FString is built in place in raw_; an empty text leaves it default, otherwise it points at
  // chars_ with the terminator counted, so "abc" gives count and capacity 4.
  auto* string = new (raw_) FString();
  if (!chars_.empty()) {
    string->data = chars_.data();  // the terminator of the u16string is counted
    string->count = static_cast<std::int32_t>(chars_.size() + 1);
    string->capacity = string->count;
  }
}

GamePacket::GamePacket(std::int32_t id, std::int32_t type, std::string_view body) : body_(body) {
  // memset and memcpy on the packet need a standard-layout type.
  static_assert(std::is_standard_layout_v<RCONPacket>);
  std::memset(raw_, 0, sizeof(raw_));
  auto* packet = get();
  // Length counts id, type and the two terminators, as the wire size field does.
  packet->Length = static_cast<std::int32_t>(body.size() + 10);
  packet->Id = id;
  packet->Type = type;
  // Body is a byte copy of body_'s FString, so it shares body_'s characters and is usable only
  // while this GamePacket lives.
  std::memcpy(static_cast<void*>(&packet->Body), body_.get(), sizeof(FString));
}

// Built on first use; its constructor registers the framework's own console commands.
Framework& Framework::Get() {
  static Framework framework;
  return framework;
}

Framework::Framework() { RegisterOwnCommands(); }

void Framework::RegisterOwnCommands() {
  // "plugins.unload NAME" and "plugins.load NAME" on the console; the outcome goes to the log.
  const auto own = [this](const char* command, auto run) {
    // Each wrapper takes the argument from the typed line and logs the outcome, e.g. "plugins.load
    // Foo: failed: no plug-in of that name".
    AddConsoleCommand(command, [command, run](APlayerController*, FString* typed, bool) {
      auto& framework = Framework::Get();
      const std::string name = Argument(typed != nullptr ? Narrow(*typed) : "");
      const auto [ok, error] = run(framework, name);
      framework.Log().info("{} {}: {}", command, name, ok ? "ok" : "failed: " + error);
    });
  };
  own("plugins.unload", [](Framework& framework, const std::string& name) {
    const auto result = framework.UnloadPlugin(name);
    return std::pair(result.unloaded, result.error);
  });
  own("plugins.load", [](Framework& framework, const std::string& name) {
    const auto result = framework.LoadPluginByName(name);
    return std::pair(result.started, result.error);
  });
}

// fail_service_call_in_ counts down to a single failure: 2 lets two calls pass and makes the third
// throw, after which it is -1 and no later call fails; any negative value never fails.
void Framework::CountServiceCall() {
  ++service_calls_;
  if (fail_service_call_in_ < 0) return;
  if (fail_service_call_in_-- == 0) throw std::runtime_error("the host refused the operation");
}

// Creates the entry or replaces its game entry; existing hooks stay.
void Framework::RegisterGameFunction(const std::string& name, void* entry) {
  functions_[name].game_entry = entry;
}

// Every lookup is counted, also of names never registered; the result is what a call would reach
// now, the newest detour if there is one.
void* Framework::Lookup(std::string_view name) {
  ++total_lookups_;
  auto counter = lookups_.find(name);
  // lookups_ is searched by view but stores owning strings, so a new name is copied in.
  if (counter == lookups_.end()) counter = lookups_.emplace(std::string(name), 0).first;
  ++counter->second;
  const auto function = functions_.find(name);
  return function == functions_.end() ? nullptr : CurrentEntry(function->first);
}

std::uint64_t Framework::LookupCount(std::string_view name) const {
  const auto counter = lookups_.find(name);
  return counter == lookups_.end() ? 0 : counter->second;
}

void* Framework::CurrentEntry(const std::string& name) const {
  const auto function = functions_.find(name);
  if (function == functions_.end()) return nullptr;
  const auto& hooks = function->second.hooks;
  // Hooks form a stack: the newest detour is the entry point, and each detour's original leads to
  // the one below.
  return hooks.empty() ? function->second.game_entry : hooks.back().detour;
}

bool Framework::InstallHook(const std::string& name, void* detour, void** original) {
  const auto function = functions_.find(name);
  if (function == functions_.end() || detour == nullptr || original == nullptr) return false;
  *original = CurrentEntry(name);
  function->second.hooks.push_back(Hook{detour});
  return true;
}

bool Framework::RemoveHook(const std::string& name, void* detour) {
  const auto function = functions_.find(name);
  // refuse_hook_removal_ makes every removal fail; otherwise all hooks with this detour go, and
  // false means none matched.
  if (function == functions_.end() || refuse_hook_removal_) return false;
  return std::erase_if(function->second.hooks,
                       [detour](const Hook& hook) { return hook.detour == detour; }) != 0;
}

std::size_t Framework::HookCount() const {
  std::size_t count = 0;
  for (const auto& [name, function] : functions_) count += function.hooks.size();
  return count;
}

void Framework::AddConsoleCommand(const std::string& name,
                                  const ArkApi::ConsoleCommandFn& handler) {
  // Duplicates are kept; FindCommand takes the first one registered under a name.
  console_commands_.push_back(Command{name, handler, nullptr});
}

void Framework::AddRconCommand(const std::string& name, const ArkApi::RconCommandFn& handler) {
  rcon_commands_.push_back(Command{name, nullptr, handler});
}

void Framework::RemoveConsoleCommand(const std::string& name) {
  // Removes every entry of the name, compared without regard to case.
  std::erase_if(console_commands_,
                [&](const Command& command) { return SameIgnoringCase(command.name, name); });
}

void Framework::RemoveRconCommand(const std::string& name) {
  std::erase_if(rcon_commands_,
                [&](const Command& command) { return SameIgnoringCase(command.name, name); });
}

const Framework::Command* Framework::FindCommand(const std::vector<Command>& commands,
                                                 std::string_view line) const {
  // Only the first word of the line selects the command, without regard to case, so "PLUGINS.LOAD
  // x" finds plugins.load.
  const std::string_view word = FirstWord(line);
  for (const auto& command : commands) {
    if (SameIgnoringCase(command.name, word)) return &command;
  }
  return nullptr;
}

namespace {

std::vector<std::string> NamesOf(const auto& commands) {
  std::vector<std::string> names;
  for (const auto& command : commands) names.push_back(command.name);
  return names;
}

}  // namespace

std::vector<std::string> Framework::ConsoleCommandNames() const {
  return NamesOf(console_commands_);
}

std::vector<std::string> Framework::RconCommandNames() const { return NamesOf(rcon_commands_); }

bool Framework::HasConsoleCommand(std::string_view name) const {
  return FindCommand(console_commands_, name) != nullptr;
}

bool Framework::HasRconCommand(std::string_view name) const {
  return FindCommand(rcon_commands_, name) != nullptr;
}

bool Framework::RunConsoleCommand(APlayerController* player, const std::string& line) {
  const Command* command = FindCommand(console_commands_, line);
  if (command == nullptr) return false;
  // The whole line, command word included, reaches the handler as an FString.
  GameText text(line);
  const auto handler = command->console;  // a handler may register commands
  // The copy is what gets called, since a registration during the call may move the vector's
  // elements, which `command` points into.
  handler(player, text.get(), false);
  return true;
}

bool Framework::RunRconCommand(RCONClientConnection* connection, RCONPacket* packet, UWorld* world,
                               const std::string& line) {
  const Command* command = FindCommand(rcon_commands_, line);
  if (command == nullptr) return false;
  // Copied before the call for the same reason as in RunConsoleCommand; `line` only picks the
  // command and is not passed on.
  const auto handler = command->rcon;
  handler(connection, packet, world);
  return true;
}

spdlog::logger& Framework::Log() {
  // Created on first use from the sinks present then; spdlog copies the sink list, so sinks added
  // later do not reach this logger until Reset drops it.
  if (log_ == nullptr) {
    log_ = std::make_shared<spdlog::logger>("ArkApi", sinks_.begin(), sinks_.end());
    // Each message at info or above is flushed at once.
    log_->flush_on(spdlog::level::info);
  }
  return *log_;
}

Framework::LoadResult Framework::LoadPlugin(const std::string& path) {
  auto plugin = std::make_unique<Plugin>();
  plugin->path = path;
  plugin->name = FileName(path);
  // The path is remembered under its name even when the load is refused or fails, so plugins.load
  // can find it later.
  plugin_paths_[plugin->name] = path;
  LoadResult result;
  if (std::any_of(plugins_.begin(), plugins_.end(),
                  [&](const auto& loaded) { return loaded->name == plugin->name; })) {
    result.error = "already loaded";
    return result;
  }
  // The library's load notification runs inside OpenLibrary; while loading_ is set, a
  // ReportStartFailure from it marks this plug-in.
  loading_ = plugin.get();
  plugin->handle = OpenLibrary(path, false);
  loading_ = nullptr;

  if (plugin->failed) {
    // Windows refuses the load itself when the plug-in's entry reports failure, and frees the
    // library without an unload call; elsewhere it is loaded and has to go again.
    result.error = plugin->failure;
    // A plug-in whose start-up failed gets no Plugin_Unload; Unload returns at once when the
    // handle is null.
    Unload(*plugin, /*call_unload=*/false);
  } else if (plugin->handle == nullptr) {
    // Reached when the library itself could not be opened; the reason comes from the platform.
    result.error = LibraryError();
  } else {
    result.started = true;
    Log().info("Loaded plugin {}", Described(path, plugin->name));
    plugins_.push_back(std::move(plugin));
    return result;
  }
  Log().error("Failed to load plugin {}: {}", plugin->name, result.error);
  return result;
}

Framework::LoadResult Framework::LoadPluginByName(const std::string& name) {
  // Names as file names on Windows: without regard to case.
  const auto path =
      std::find_if(plugin_paths_.begin(), plugin_paths_.end(),
                   [&](const auto& entry) { return SameIgnoringCase(entry.first, name); });
  // Only names LoadPlugin has seen can be loaded by name.
  if (path == plugin_paths_.end()) return {false, "no plug-in of that name"};
  return LoadPlugin(path->second);
}

void* Framework::PluginLibrary(std::string_view name) const {
  const auto found = std::find_if(plugins_.begin(), plugins_.end(), [&](const auto& plugin) {
    return SameIgnoringCase(plugin->name, name);
  });
  return found == plugins_.end() ? nullptr : (*found)->handle;
}

// Lists, as readable phrases, every hook detour and every command function object that still
// points into `library`.
std::vector<std::string> Framework::LeftBehind(void* library) const {
  std::vector<std::string> left;
  for (const auto& [name, function] : functions_) {
    for (const Hook& hook : function.hooks) {
      if (AddressInLibrary(library, hook.detour)) left.push_back("a hook on " + name);
    }
  }
  for (const Command& command : console_commands_) {
    if (FunctionInLibrary(library, command.console)) {
      left.push_back("the console command " + command.name);
    }
  }
  for (const Command& command : rcon_commands_) {
    if (FunctionInLibrary(library, command.rcon)) {
      left.push_back("the RCON command " + command.name);
    }
  }
  return left;
}

Framework::UnloadResult Framework::Unload(Plugin& plugin, bool call_unload) {
  UnloadResult result;
  if (plugin.handle == nullptr) return result;  // never loaded
  // Plugin_Unload is optional: a library that does not export it is closed without a call.
  if (call_unload) {
    if (auto* unload =
            reinterpret_cast<void (*)()>(LibrarySymbol(plugin.handle, "Plugin_Unload"))) {
      unload();
    }
  }
  // Whatever still leads into the library would be called into after it is gone.
  result.left_behind = LeftBehind(plugin.handle);
  for (const std::string& left : result.left_behind) {
    Log().error("Plugin {} left {} behind", plugin.name, left);
  }
  // A command left behind stays registered, as in a real host; only its function object is never
  // destroyed, since destroying it would run the library's code too.
  static auto* const kept_forever = new std::vector<ArkApi::ConsoleCommandFn>();
  static auto* const kept_forever_rcon = new std::vector<ArkApi::RconCommandFn>();
  for (Command& command : console_commands_) {
    if (FunctionInLibrary(plugin.handle, command.console)) {
      // The command keeps its name but is left with an empty function object.
      kept_forever->push_back(std::move(command.console));
      command.console = nullptr;
    }
  }
  for (Command& command : rcon_commands_) {
    if (FunctionInLibrary(plugin.handle, command.rcon)) {
      kept_forever_rcon->push_back(std::move(command.rcon));
      command.rcon = nullptr;
    }
  }
  // Closed only after the checks above, which need the library's addresses mapped.
  CloseLibrary(plugin.handle);
  plugin.handle = nullptr;
  result.unloaded = true;
  return result;
}

Framework::UnloadResult Framework::UnloadPlugin(const std::string& name) {
  const auto found = std::find_if(plugins_.begin(), plugins_.end(), [&](const auto& plugin) {
    return SameIgnoringCase(plugin->name, name);
  });
  if (found == plugins_.end()) return {false, "not loaded", {}};
  // The plug-in leaves plugins_ before its unload runs, so during Plugin_Unload it is no longer
  // listed as loaded.
  const std::unique_ptr<Plugin> plugin = std::move(*found);
  plugins_.erase(found);
  UnloadResult result = Unload(*plugin, /*call_unload=*/true);
  // Through the sinks, whose formatters must not lead into the library that is gone.
  Log().info("Unloaded plugin {}", plugin->name);
  return result;
}

void Framework::UnloadPlugins() {
  while (!plugins_.empty()) UnloadPlugin(plugins_.back()->name);
}

// An update is a file named as the library plus ".ArkApi", e.g. "Foo.dll.ArkApi" beside "Foo.dll";
// each plug-in with one is unloaded, the file is renamed over the library, and the plug-in is
// loaded again.
std::vector<std::pair<std::string, Framework::LoadResult>> Framework::ApplyUpdates() {
  std::vector<std::pair<std::string, LoadResult>> applied;
  // Collected first, since UnloadPlugin erases from plugins_, the list the loop above walks.
  std::vector<std::pair<std::string, std::string>> updates;  // name, path
  for (const auto& plugin : plugins_) {
    std::error_code error;
    if (std::filesystem::is_regular_file(plugin->path + ".ArkApi", error)) {
      updates.emplace_back(plugin->name, plugin->path);
    }
  }
  for (const auto& [name, path] : updates) {
    UnloadPlugin(name);
    std::error_code error;
    std::filesystem::rename(path + ".ArkApi", path, error);
    // If the rename fails, the plug-in stays unloaded and the error becomes its result.
    LoadResult result = error ? LoadResult{false, "cannot replace the library: " + error.message()}
                              : LoadPlugin(path);
    applied.emplace_back(name, std::move(result));
  }
  return applied;
}

std::unique_ptr<spdlog::formatter> HostFormatter() {
  // Lines end in CR LF and times are local.
  return std::make_unique<spdlog::pattern_formatter>(kHostPattern, spdlog::pattern_time_type::local,
                                                     "\r\n");
}

void Framework::ReportStartFailure(const char* text) {
  // A report outside a LoadPlugin call is ignored; null text records an empty failure.
  if (loading_ == nullptr) return;
  loading_->failed = true;
  loading_->failure = text != nullptr ? text : "";
}

void Framework::Reset() {
  // Plug-ins go first, while their hooks and commands still exist for Plugin_Unload to take out;
  // the framework's own commands are registered again after the lists are cleared.
  UnloadPlugins();
  plugin_paths_.clear();
  fail_service_call_in_ = -1;
  service_calls_ = 0;
  refuse_hook_removal_ = false;
  functions_.clear();
  lookups_.clear();
  total_lookups_ = 0;
  console_commands_.clear();
  rcon_commands_.clear();
  sinks_.clear();
  log_.reset();
  current_dir_ = ".";
  RegisterOwnCommands();
}

}  // namespace standin

// The framework's exports, as the plug-in imports them.

ArkApi::IHooks& ArkApi::GetHooks() {
  // Each interface is a function-local static whose methods call into Framework::Get().
  static standin::Hooks hooks;
  return hooks;
}

ArkApi::ICommands& ArkApi::GetCommands() {
  static standin::Commands commands;
  return commands;
}

ArkApi::IApiUtils& ArkApi::GetApiUtils() {
  static standin::ApiUtils utils;
  return utils;
}

std::string ArkApi::Tools::GetCurrentDir() { return standin::Framework::Get().CurrentDir(); }

// Exported under host::names::kReportPluginStartFailure.
extern "C" ARKAPI_API void ArkApiReportPluginStartFailure(const char* text) noexcept {
  // No exception may leave this noexcept C export, so any exception, such as one from copying the
  // text, is dropped.
  try {
    standin::Framework::Get().ReportStartFailure(text);
  } catch (...) {
  }
}

// Hands out the framework's own sink list, which callers change in place.
std::vector<std::shared_ptr<spdlog::sinks::sink>>& GetLogSinks() {
  return standin::Framework::Get().Sinks();
}

// Each lookup is counted and returns the top of the function's hook stack, or null for an unknown
// name.
void* GetAddress(const std::string& function_name) {
  return standin::Framework::Get().Lookup(function_name);
}
