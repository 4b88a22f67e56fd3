#include "plugin/load.h"

#include <memory>

#include "admission/commands/table.h"
#include "admission/config.h"
#include "admission/join_check.h"
#include "admission/list_reload.h"
#include "admission/log.h"
#include "admission/names.h"
#include "admission/state.h"
#include "host/api/names.h"
#include "host/framework.h"

namespace wardlane {
namespace {

// The plug-in's state, from start-up until the library goes.
std::unique_ptr<AdmissionState>& OwnedState() {
  static std::unique_ptr<AdmissionState> state;
  return state;
}

}  // namespace

void Load() {
  // Read first: a start-up that fails here has touched nothing of the host's, so nothing is left
  // leading into a library that the host is about to unload (no hook, and no log pattern object of
  // ours set on the host's sinks).
  auto state = std::make_unique<AdmissionState>();
  state->plugin_config = ReadConfig(state->system, ConfigFilePath());
  state->next_reload_time = state->system.Now();  // a reload is due at once
  OwnedState() = std::move(state);
  AdmissionState& current = *OwnedState();
  SetCurrentState(&current);

  CreatePluginLog(PluginLog(), kLogChannel);
  host::InstallHook(host::names::kJoinCheck, &OnJoinCheck, &current.game_join_check);
  host::InstallHook(host::names::kInitWorld, &OnInitWorld, &current.game_init_world);
  RegisterCommands();
}

}  // namespace wardlane
