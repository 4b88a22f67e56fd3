#pragma once
// Stand-in game functions, registered by name with the stand-in framework, with what they were
// called with recorded for tests and the development server.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/api/game_types.h"

// The game objects the stand-in hands out. The plug-in sees them only as opaque pointers.
struct AShooterPlayerController {
  std::uint64_t unique_id;
};
struct AShooterGameMode {
  int unused;
};
struct RCONClientConnection {
  int number;
};
struct UWorld {
  int number;
};

namespace standin::game {

struct Allocator {
  std::uint64_t mallocs = 0;
  std::uint64_t reallocs = 0;
  std::uint64_t frees = 0;
  std::uint64_t unknown_frees = 0;  // blocks this allocator never handed out
  std::uint64_t live_bytes = 0;
  // Arguments of the first kKeptCalls calls, so that a long run does not grow the record.
  static constexpr std::size_t kKeptCalls = 4096;
  std::vector<std::uint64_t> malloc_sizes;
  std::vector<std::uint32_t> malloc_alignments;
  std::map<void*, std::uint64_t> live;  // block -> bytes
};

struct ChatLine {
  std::uint64_t player;
  std::string text;
  ChatColor color;
  bool flag;
};

struct RconReply {
  RCONClientConnection* connection;
  std::int32_t request_id;
  std::int32_t type;
  std::string text;
};

struct Record {
  Allocator allocator;
  std::vector<ChatLine> chat;
  std::vector<RconReply> rcon;
  std::uint64_t game_join_checks = 0;
  std::uint64_t init_worlds = 0;
  UWorld* last_world = nullptr;
  std::uint32_t last_initialization = 0;
  bool init_world_result = true;  // what the game's own world start-up returns

  // While keep_calls is set, the first Allocator::kKeptCalls allocator calls and permission
  // queries, in order: "malloc BYTES", "realloc BYTES", "free", "group query", "player query".
  bool keep_calls = false;
  std::vector<std::string> calls;
  void Note(std::string call) {
    if (keep_calls && calls.size() < Allocator::kKeptCalls) calls.push_back(std::move(call));
  }

  // Told of each chat line as the game sends it.
  std::function<void(const ChatLine&)> on_chat;

  // Faults to inject: the named game function throws std::runtime_error.
  bool fail_player_id = false;
  bool fail_chat = false;
  bool fail_rcon = false;
};

Record& Recorded();

// Registers every stand-in game function with the framework by name.
void RegisterGameFunctions();

// The game calling its own functions, through whatever entry is installed now.
bool CallJoinCheck(AShooterGameMode* game_mode, AShooterPlayerController* player);
bool CallInitWorld(UWorld* world, std::uint32_t initialization);

}  // namespace standin::game
