#include "plugin/load.h"

#include "admission/allow_list.h"
#include "admission/config.h"
#include "admission/join_check.h"
#include "admission/operator_commands.h"
#include "admission/reload_commands.h"
#include "admission/state.h"
#include "host/framework.h"
#include "host/platform.h"
#include "plugin/log.h"

namespace wardlane {
namespace {

// On the console, then on RCON; the registry keeps copies of the name and the function object.
void RegisterCommand(const char* name, void (*console)(APlayerController*, FString*, bool),
                     void (*rcon)(RCONClientConnection*, RCONPacket*, UWorld*)) {
  {
    const FString command = FStringFromNarrow(name);
    const ArkApi::ConsoleCommandFn handler = console;
    ArkApi::GetCommands().RegisterConsoleCommand(command, handler);
  }
  {
    const FString command = FStringFromNarrow(name);
    const ArkApi::RconCommandFn handler = rcon;
    ArkApi::GetCommands().RegisterRconCommand(command, handler);
  }
}

}  // namespace

void Load() {
  // Read first: a start-up that fails here has touched nothing of the host's, so nothing is left
  // leading into a library that the host is about to unload (no hook, and no log pattern object of
  // ours set on the host's sinks).
  ReadConfig();
  NextReloadTime = host::seams.now();  // a reload is due at once
  CreatePluginLog(PluginLog(), kLogChannel);

  InstallGameHook("AShooterGameMode.IsPlayerControllerAllowedToWardlane", &OnJoinCheck,
                  &GameJoinCheck);
  InstallGameHook("UWorld.InitWorld", &OnInitWorld, &GameInitWorld);

  RegisterCommand(kReloadCommand, &ReloadConfigCmd, &ReloadConfigRcon);
  RegisterCommand(kCheckCommand, &CheckCmd, &CheckRcon);
  RegisterCommand(kReloadListCommand, &ReloadListCmd, &ReloadListRcon);
  RegisterCommand(kRefusedCommand, &RefusedCmd, &RefusedRcon);
}

}  // namespace wardlane
