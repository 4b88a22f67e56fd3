#include "standin/server/server.h"

#include "standin/framework/dynamic_library.h"

#include <stdexcept>

namespace standin {

Server::Server(Options options) : options_(std::move(options)) {
  auto& framework = Framework::Get();
  // Reset comes first, so that no hooks, commands or plug-ins are left over from an earlier
  // server.
  framework.Reset();
  game::Recorded() = game::Record{};
  framework.SetCurrentDir(options_.dir);
  framework.Sinks() = options_.sinks;
  // Each sink gets its own formatter, because spdlog keeps one formatter in each sink.
  for (auto& sink : framework.Sinks()) sink->set_formatter(HostFormatter());
  game::RegisterGameFunctions();
  // This runs after registration, so a named function is absent as if this game build never had
  // it.
  for (const auto& name : options_.missing_game_functions) framework.ForgetGameFunction(name);
}

namespace {

constexpr char kPermissionsName[] = "Permissions";

}  // namespace

Server::~Server() { Framework::Get().Reset(); }

Framework::LoadResult Server::Start() {
  // A Permissions library that fails to load is in the host's log; the server runs without it.
  if (!options_.permissions_path.empty() &&
      Framework::Get().LoadPlugin(options_.permissions_path).started) {
    // A capture-less lambda converts to the function pointer; it writes each query into the game
    // record's calls, between the allocator entries.
    Control<void (*)(void (*)(const char*))>("standin_permissions_observe")(
        [](const char* query) { game::Recorded().Note(query); });
  }
  // With no plug-in path the result is a default LoadResult: started is false and error is empty.
  if (options_.plugin_path.empty()) return {};
  return Framework::Get().LoadPlugin(options_.plugin_path);
}

bool Server::InitWorld(std::uint32_t initialization) {
  return game::CallInitWorld(&world_, initialization);
}

AShooterPlayerController* Server::Player(std::uint64_t id) {
  // The same id always yields the same controller, kept alive in players_ until the server ends.
  auto& player = players_[id];
  if (player == nullptr)
    player = std::make_unique<AShooterPlayerController>(AShooterPlayerController{id});
  return player.get();
}

bool Server::Join(std::optional<std::uint64_t> id) {
  return game::CallJoinCheck(&game_mode_, id ? Player(*id) : nullptr);
}

Server::ConsoleResult Server::Console(std::optional<std::uint64_t> id, const std::string& line) {
  auto* player = reinterpret_cast<APlayerController*>(id ? Player(*id) : nullptr);
  const std::size_t before = game().chat.size();
  ConsoleResult result;
  result.handled = Framework::Get().RunConsoleCommand(player, line);
  // Handed over, not kept: a long-running server must not grow its record.
  result.chat.assign(game().chat.begin() + static_cast<std::ptrdiff_t>(before), game().chat.end());
  game().chat.resize(before);
  return result;
}

// Ids start at 1 and rise with each call; the overload with an explicit id leaves the counter
// alone.
Server::RconResult Server::Rcon(const std::string& line) { return Rcon(line, next_request_id_++); }

Server::RconResult Server::Rcon(const std::string& line, std::int32_t request_id) {
  // The packet lives only for this call, so handlers must not keep it.
  GamePacket packet(request_id, 2, line);
  const std::size_t before = game().rcon.size();
  RconResult result;
  result.request_id = request_id;
  result.handled = Framework::Get().RunRconCommand(&connection_, packet.get(), &world_, line);
  result.replies.assign(game().rcon.begin() + static_cast<std::ptrdiff_t>(before),
                        game().rcon.end());
  game().rcon.resize(before);
  return result;
}

bool Server::PermissionsLoaded() const {
  return Framework::Get().PluginLibrary(kPermissionsName) != nullptr;
}

template <typename Fn>
Fn Server::Control(const char* name) const {
  // The symbol is looked up again on each call, so after a reload it is found in the new library,
  // whose grants start empty.
  void* library = Framework::Get().PluginLibrary(kPermissionsName);
  if (library == nullptr) throw std::logic_error("the Permissions plug-in is not loaded");
  return reinterpret_cast<Fn>(LibrarySymbol(library, name));
}

void Server::SetGroupPermission(const std::string& group, const std::string& permission,
                                bool granted) {
  Control<void (*)(const char*, const char*, bool)>("standin_permissions_set_group")(
      group.c_str(), permission.c_str(), granted);
}

void Server::SetPlayerPermission(std::uint64_t id, const std::string& permission, bool granted) {
  Control<void (*)(unsigned long long, const char*, bool)>("standin_permissions_set_player")(
      id, permission.c_str(), granted);
}

std::uint64_t Server::GroupQueries() const {
  return Control<std::uint64_t (*)()>("standin_permissions_group_queries")();
}

std::uint64_t Server::PlayerQueries() const {
  return Control<std::uint64_t (*)()>("standin_permissions_player_queries")();
}

}  // namespace standin
