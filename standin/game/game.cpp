#include "standin/game/game.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/api/names.h"
#include "standin/framework/framework.h"

namespace standin::game {
namespace {

using host::names::kInitWorld;
using host::names::kJoinCheck;

void* Malloc(std::uint64_t bytes, std::uint32_t alignment) {
  auto& allocator = Recorded().allocator;
  // A zero-byte request still gets a distinct one-byte block, but live records it as 0 bytes.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) return nullptr;
  ++allocator.mallocs;
  if (Recorded().keep_calls) Recorded().Note("malloc " + std::to_string(bytes));
  // Only the first kKeptCalls sizes and alignments are kept; the counters and live keep growing.
  if (allocator.malloc_sizes.size() < Allocator::kKeptCalls) {
    allocator.malloc_sizes.push_back(bytes);
    allocator.malloc_alignments.push_back(alignment);
  }
  allocator.live[block] = bytes;
  allocator.live_bytes += bytes;
  return block;
}

void* Realloc(void* block, std::uint64_t bytes) {
  auto& allocator = Recorded().allocator;
  ++allocator.reallocs;
  if (Recorded().keep_calls) Recorded().Note("realloc " + std::to_string(bytes));
  const auto known = allocator.live.find(block);
  // A block that is not live, null included, becomes a fresh Malloc with alignment 0 and is not
  // released, so this one call counts as both a realloc and a malloc.
  if (known == allocator.live.end()) return Malloc(bytes, 0);
  void* moved = std::realloc(block, bytes == 0 ? 1 : bytes);
  // On failure the old block stays live with its old size.
  if (moved == nullptr) return nullptr;
  // Resizing a 16-byte block to 40 takes 16 off live_bytes and adds 40.
  allocator.live_bytes -= known->second;
  allocator.live.erase(known);
  allocator.live[moved] = bytes;
  allocator.live_bytes += bytes;
  return moved;
}

void Free(void* block) {
  auto& allocator = Recorded().allocator;
  ++allocator.frees;
  Recorded().Note("free");
  const auto known = allocator.live.find(block);
  // Foreign blocks, null among them, are only counted and never passed to std::free.
  if (known == allocator.live.end()) {
    ++allocator.unknown_frees;
    return;
  }
  allocator.live_bytes -= known->second;
  allocator.live.erase(known);
  std::free(block);
}

std::uint64_t GetUniqueNetId(AShooterPlayerController* player) {
  if (Recorded().fail_player_id) throw std::runtime_error("player id unavailable");
  return player->unique_id;
}

void ClientServerChatDirectMessage(AShooterPlayerController* player, FString* message,
                                   ChatColor color, bool flag) {
  if (Recorded().fail_chat) throw std::runtime_error("chat unavailable");
  auto& record = Recorded();
  // The text is narrowed to 8 bits, and on_chat sees the line after it is stored.
  record.chat.push_back(ChatLine{player->unique_id, Narrow(*message), color, flag});
  if (record.on_chat) record.on_chat(record.chat.back());
}

void SendMessageW(RCONClientConnection* connection, std::int32_t request_id, std::int32_t type,
                  FString* message) {
  if (Recorded().fail_rcon) throw std::runtime_error("connection lost");
  Recorded().rcon.push_back(RconReply{connection, request_id, type, Narrow(*message)});
}

// With no hook installed, every join check is refused.
bool GameOwnJoinCheck(AShooterGameMode* /*game_mode*/, AShooterPlayerController* /*player*/) {
  ++Recorded().game_join_checks;
  return false;
}

bool GameOwnInitWorld(UWorld* world, std::uint32_t initialization) {
  auto& record = Recorded();
  ++record.init_worlds;
  record.last_world = world;
  record.last_initialization = initialization;
  return record.init_world_result;
}

template <typename Fn>
void Register(const char* name, Fn entry) {
  Framework::Get().RegisterGameFunction(name, reinterpret_cast<void*>(entry));
}

}  // namespace

// A function-local static: one record per process, built on first use.
Record& Recorded() {
  static Record record;
  return record;
}

void RegisterGameFunctions() {
  namespace names = host::names;
  Register(names::kMalloc, &Malloc);
  Register(names::kRealloc, &Realloc);
  Register(names::kFree, &Free);
  Register(names::kGetUniqueNetId, &GetUniqueNetId);
  Register(names::kChatDirectMessage, &ClientServerChatDirectMessage);
  Register(names::kRconSendMessage, &SendMessageW);
  Register(kJoinCheck, &GameOwnJoinCheck);
  Register(kInitWorld, &GameOwnInitWorld);
}

bool CallJoinCheck(AShooterGameMode* game_mode, AShooterPlayerController* player) {
  return Framework::Get().Current<JoinCheckFn>(kJoinCheck)(game_mode, player);
}

bool CallInitWorld(UWorld* world, std::uint32_t initialization) {
  return Framework::Get().Current<InitWorldFn>(kInitWorld)(world, initialization);
}

}  // namespace standin::game
