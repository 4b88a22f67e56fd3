#pragma once
// A game server made of the stand-in pieces: the framework with the game's functions registered,
// the Permissions plug-in (optional, loaded by the framework like any plug-in, so that it can be
// unloaded and loaded again) and one plug-in loaded from its library file, driven like the game
// drives it. Used by the tests and the development server; one at a time per process.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/framework/framework.h"
#include "standin/game/game.h"

namespace standin {

class Server {
 public:
  struct Options {
    std::string dir = ".";                            // what GetCurrentDir answers
    std::string plugin_path;                          // the plug-in library; none when empty
    std::string permissions_path;                     // the Permissions library; none when empty
    std::vector<spdlog::sink_ptr> sinks;              // the host's sinks at start-up
    std::vector<std::string> missing_game_functions;  // a game build without these
  };

  explicit Server(Options options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Loads Permissions, then the plug-in. A plug-in that fails to start is reported in the host's
  // log and not loaded; the server runs on without it.
  Framework::LoadResult Start();

  bool InitWorld(std::uint32_t initialization = 0);
  // A join attempt; no id means no player controller.
  bool Join(std::optional<std::uint64_t> id);

  struct ConsoleResult {
    bool handled = false;
    std::vector<game::ChatLine> chat;  // what the typing player received
  };
  ConsoleResult Console(std::optional<std::uint64_t> id, const std::string& line);

  struct RconResult {
    bool handled = false;
    std::int32_t request_id = 0;
    std::vector<game::RconReply> replies;
  };
  RconResult Rcon(const std::string& line);
  RconResult Rcon(const std::string& line, std::int32_t request_id);

  // Whether the Permissions plug-in is loaded now. Grants live in its library: they go with it.
  bool PermissionsLoaded() const;
  void SetGroupPermission(const std::string& group, const std::string& permission, bool granted);
  void SetPlayerPermission(std::uint64_t id, const std::string& permission, bool granted);
  std::uint64_t GroupQueries() const;
  std::uint64_t PlayerQueries() const;

  AShooterPlayerController* Player(std::uint64_t id);
  Framework& framework() { return Framework::Get(); }
  game::Record& game() { return game::Recorded(); }

 private:
  template <typename Fn>
  Fn Control(const char* name) const;

  Options options_;
  std::map<std::uint64_t, std::unique_ptr<AShooterPlayerController>> players_;
  AShooterGameMode game_mode_{};
  UWorld world_{};
  RCONClientConnection connection_{1};
  std::int32_t next_request_id_ = 1;
};

}  // namespace standin
