#include "standin/framework/framework.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <type_traits>

#include <spdlog/pattern_formatter.h>

#include "standin/framework/dynamic_library.h"

namespace standin {

struct Framework::Plugin {
  std::string path;
  void* handle = nullptr;
  std::string failure;
  bool failed = false;
  std::vector<spdlog::sink_ptr> sinks;  // the host's sinks as the plug-in found them
};

namespace {

class Hooks final : public ArkApi::IHooks {
 public:
  bool InstallHook(const std::string& name, void* detour, void** original) override {
    return Framework::Get().InstallHook(name, detour, original);
  }
};

class Commands final : public ArkApi::ICommands {
 public:
  void RegisterConsoleCommand(const FString& command,
                              const ArkApi::ConsoleCommandFn& callback) override {
    Framework::Get().AddConsoleCommand(Narrow(command), callback);
  }
  void RegisterRconCommand(const FString& command, const ArkApi::RconCommandFn& callback) override {
    Framework::Get().AddRconCommand(Narrow(command), callback);
  }
};

class ApiUtils final : public ArkApi::IApiUtils {};

std::string_view FirstWord(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of(" \t"));
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::string Narrow(const FString& text) {
  std::string result;
  for (std::int32_t i = 0; i < text.count && text.data != nullptr && text.data[i] != 0; ++i) {
    const char16_t c = text.data[i];
    result.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  }
  return result;
}

GameText::GameText(std::string_view text) : chars_(text.begin(), text.end()) {
  auto* string = new (raw_) FString();
  if (!chars_.empty()) {
    string->data = chars_.data();  // the terminator of the u16string is counted
    string->count = static_cast<std::int32_t>(chars_.size() + 1);
    string->capacity = string->count;
  }
}

GamePacket::GamePacket(std::int32_t id, std::int32_t type, std::string_view body) : body_(body) {
  static_assert(std::is_standard_layout_v<RCONPacket>);
  std::memset(raw_, 0, sizeof(raw_));
  auto* packet = get();
  packet->Length = static_cast<std::int32_t>(body.size() + 10);
  packet->Id = id;
  packet->Type = type;
  std::memcpy(static_cast<void*>(&packet->Body), body_.get(), sizeof(FString));
}

Framework& Framework::Get() {
  static Framework framework;
  return framework;
}

void Framework::RegisterGameFunction(const std::string& name, void* entry) {
  functions_[name].game_entry = entry;
}

void* Framework::Lookup(std::string_view name) {
  ++total_lookups_;
  auto counter = lookups_.find(name);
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
  return hooks.empty() ? function->second.game_entry : hooks.back().detour;
}

bool Framework::InstallHook(const std::string& name, void* detour, void** original) {
  const auto function = functions_.find(name);
  if (function == functions_.end() || detour == nullptr || original == nullptr) return false;
  *original = CurrentEntry(name);
  function->second.hooks.push_back(Hook{detour, loading_});
  return true;
}

std::size_t Framework::HookCount() const {
  std::size_t count = 0;
  for (const auto& [name, function] : functions_) count += function.hooks.size();
  return count;
}

void Framework::AddConsoleCommand(const std::string& name,
                                  const ArkApi::ConsoleCommandFn& handler) {
  console_commands_.push_back(Command{name, handler, nullptr, loading_});
}

void Framework::AddRconCommand(const std::string& name, const ArkApi::RconCommandFn& handler) {
  rcon_commands_.push_back(Command{name, nullptr, handler, loading_});
}

const Framework::Command* Framework::FindCommand(const std::vector<Command>& commands,
                                                 std::string_view line) const {
  const std::string_view word = FirstWord(line);
  for (const auto& command : commands) {
    if (SameIgnoringCase(command.name, word)) return &command;
  }
  return nullptr;
}

bool Framework::HasConsoleCommand(std::string_view name) const {
  return FindCommand(console_commands_, name) != nullptr;
}

bool Framework::HasRconCommand(std::string_view name) const {
  return FindCommand(rcon_commands_, name) != nullptr;
}

bool Framework::RunConsoleCommand(APlayerController* player, const std::string& line) {
  const Command* command = FindCommand(console_commands_, line);
  if (command == nullptr) return false;
  GameText text(line);
  const auto handler = command->console;  // a handler may register commands
  handler(player, text.get(), false);
  return true;
}

bool Framework::RunRconCommand(RCONClientConnection* connection, RCONPacket* packet, UWorld* world,
                               const std::string& line) {
  const Command* command = FindCommand(rcon_commands_, line);
  if (command == nullptr) return false;
  const auto handler = command->rcon;
  handler(connection, packet, world);
  return true;
}

spdlog::logger& Framework::Log() {
  if (log_ == nullptr) {
    log_ = std::make_shared<spdlog::logger>("ArkApi", sinks_.begin(), sinks_.end());
    log_->flush_on(spdlog::level::info);
  }
  return *log_;
}

Framework::LoadResult Framework::LoadPlugin(const std::string& path) {
  auto plugin = std::make_unique<Plugin>();
  plugin->path = path;
  plugin->sinks = sinks_;
  loading_ = plugin.get();
  plugin->handle = OpenLibrary(path, false);
  loading_ = nullptr;

  LoadResult result;
  if (plugin->failed) {
    // Windows refuses the load itself when the plug-in's entry reports failure; elsewhere the
    // library is loaded and has to go again.
    result.error = plugin->failure;
    Unload(*plugin);
  } else if (plugin->handle == nullptr) {
    result.error = LibraryError();
  } else {
    result.started = true;
    plugins_.push_back(std::move(plugin));
    return result;
  }
  Log().error("Failed to load plugin {}: {}", FileName(path), result.error);
  return result;
}

void Framework::RemoveOwnedBy(void* owner) {
  for (auto& [name, function] : functions_) {
    std::erase_if(function.hooks, [owner](const Hook& hook) { return hook.owner == owner; });
  }
  const auto owned = [owner](const Command& command) { return command.owner == owner; };
  std::erase_if(console_commands_, owned);
  std::erase_if(rcon_commands_, owned);
}

void Framework::Unload(Plugin& plugin) {
  RemoveOwnedBy(&plugin);
  // A plug-in may have given the sinks a formatter of its own, whose code goes with its library.
  for (auto& sink : plugin.sinks) sink->set_formatter(HostFormatter());
  if (plugin.handle != nullptr) CloseLibrary(plugin.handle);
  plugin.handle = nullptr;
}

void Framework::UnloadPlugins() {
  while (!plugins_.empty()) {
    Unload(*plugins_.back());
    plugins_.pop_back();
  }
}

std::unique_ptr<spdlog::formatter> HostFormatter() {
  return std::make_unique<spdlog::pattern_formatter>(kHostPattern, spdlog::pattern_time_type::local,
                                                     "\r\n");
}

void Framework::ReportStartFailure(const char* text) {
  if (loading_ == nullptr) return;
  loading_->failed = true;
  loading_->failure = text != nullptr ? text : "";
}

void Framework::Reset() {
  UnloadPlugins();
  functions_.clear();
  lookups_.clear();
  total_lookups_ = 0;
  console_commands_.clear();
  rcon_commands_.clear();
  sinks_.clear();
  log_.reset();
  current_dir_ = ".";
}

}  // namespace standin

// The framework's exports, as the plug-in imports them.

ArkApi::IHooks& ArkApi::GetHooks() {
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
  try {
    standin::Framework::Get().ReportStartFailure(text);
  } catch (...) {
  }
}

std::vector<std::shared_ptr<spdlog::sinks::sink>>& GetLogSinks() {
  return standin::Framework::Get().Sinks();
}

void* GetAddress(const std::string& function_name) {
  return standin::Framework::Get().Lookup(function_name);
}
