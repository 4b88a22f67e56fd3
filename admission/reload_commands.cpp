#include "admission/reload_commands.h"

#include <optional>
#include <string>

#include "admission/config.h"
#include "admission/guard.h"
#include "host/framework.h"
#include "host/game_call.h"
#include "plugin/log.h"

namespace wardlane {
namespace {

// The failure's text, or nothing when config.json was read.
std::optional<std::string> TryReadConfig() {
  try {
    ReadConfig();
    return std::nullopt;
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  } catch (...) {
    return std::string("unknown failure while reading config.json");
  }
}

void LogFailureText(const std::string& text) {
  RunGuarded("reload command", [&] {
    PluginLog()->log(spdlog::level::err, spdlog::string_view_t(text));  // verbatim, not a format
  });
}

}  // namespace

void ReloadConfigCmd(APlayerController* player, FString* /*command*/, bool /*flag*/) {
  // The console hands over the player's controller; the chat function takes it as the game's own.
  auto* shooter = reinterpret_cast<AShooterPlayerController*>(player);
  const std::optional<std::string> failure = TryReadConfig();
  RunGuarded("console reply", [&] {
    if (failure) {
      ArkApi::GetApiUtils().SendColoredChat(shooter, kFailureColor, "Failed to reload config");
    } else {
      ArkApi::GetApiUtils().SendColoredChat(shooter, kSuccessColor, "Reloaded config");
    }
  });
  if (failure) LogFailureText(*failure);
}

void ReloadConfigRcon(RCONClientConnection* connection, RCONPacket* packet, UWorld* /*world*/) {
  const std::optional<std::string> failure = TryReadConfig();
  if (failure) LogFailureText(*failure);
  if (packet == nullptr) return;
  RunGuarded("RCON reply", [&] {
    FString reply = FStringFromNarrow(failure ? failure->c_str() : "Reloaded config");
    SendRconReply(connection, *packet, reply);
  });
}

}  // namespace wardlane
