#include "plugin/load.h"

#include "admission/allow_list.h"
#include "admission/config.h"
#include "admission/join_check.h"
#include "admission/reload_commands.h"
#include "admission/state.h"
#include "host/framework.h"
#include "host/platform.h"
#include "plugin/log.h"

namespace wardlane {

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

  {
    const FString name = FStringFromNarrow(kReloadCommand);
    const ArkApi::ConsoleCommandFn handler = &ReloadConfigCmd;
    ArkApi::GetCommands().RegisterConsoleCommand(name, handler);
  }
  {
    const FString name = FStringFromNarrow(kReloadCommand);
    const ArkApi::RconCommandFn handler = &ReloadConfigRcon;
    ArkApi::GetCommands().RegisterRconCommand(name, handler);
  }
}

}  // namespace wardlane
