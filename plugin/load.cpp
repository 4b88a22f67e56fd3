#include "plugin/load.h"

#include <memory>

#include "admission/commands/table.h"
#include "admission/config.h"
#include "admission/guard.h"
#include "admission/join_check.h"
#include "admission/list_reload.h"
#include "admission/log.h"
#include "admission/names.h"
#include "admission/state.h"
#include "host/api/names.h"
#include "host/framework.h"

namespace wardlane {
namespace {

// The plug-in's state, and what start-up put into the host, so that an unload, or a start-up that
// fails half-way, takes out exactly that and nothing else.
struct Plugin {
  std::unique_ptr<AdmissionState> state;
  bool log_pattern_set = false;
  bool join_hook = false;
  bool init_world_hook = false;
  CommandRegistrations commands;
};

Plugin& ThePlugin() {
  static Plugin plugin;
  return plugin;
}

// Takes the hook of `detour` off `function`; one the host will not take off is logged, and the rest
// of the unload goes on.
template <typename Fn>
void RemoveHook(bool& installed, const char* function, Fn detour) noexcept {
  if (!installed) return;
  installed = false;
  RunGuarded("unload", [&] {
    if (host::RemoveHook(function, detour)) return;
    if (const auto& log = PluginLog()) log->error("Could not remove the hook on {}", function);
  });
}

// Takes out what start-up put into the host, the newest first, and lets go of the state.
void TakeOut(Plugin& plugin, bool say_unloaded) noexcept {
  plugin.commands.UnregisterAll();
  RemoveHook(plugin.init_world_hook, host::names::kInitWorld, &OnInitWorld);
  RemoveHook(plugin.join_hook, host::names::kJoinCheck, &OnJoinCheck);
  if (say_unloaded && PluginLog() != nullptr) {
    RunGuarded("unload", [] { PluginLog()->info("Unloaded"); });
  }
  ReleasePluginLog(PluginLog(), plugin.log_pattern_set);
  plugin.log_pattern_set = false;
  SetCurrentState(nullptr);
  plugin.state.reset();
}

}  // namespace

void Load() {
  Plugin& plugin = ThePlugin();
  // Read first: a start-up that fails here has touched nothing of the host's.
  auto state = std::make_unique<AdmissionState>();
  ReadConfigFile(*state);  // the list's first reload is due at once
  plugin.state = std::move(state);
  SetCurrentState(plugin.state.get());
  AdmissionState& current = *plugin.state;
  try {
    PluginLog() = MakePluginLogger(kLogChannel);
    host::InstallHook(host::names::kJoinCheck, &OnJoinCheck, &current.game_join_check);
    plugin.join_hook = true;
    host::InstallHook(host::names::kInitWorld, &OnInitWorld, &current.game_init_world);
    plugin.init_world_hook = true;
    plugin.commands.RegisterAll();
    // Last: until here a failure has left the host's sinks as they were.
    plugin.log_pattern_set = true;
    SetPluginLogPattern(*PluginLog());
  } catch (...) {
    TakeOut(plugin, /*say_unloaded=*/false);
    throw;
  }
}

void Unload() noexcept { TakeOut(ThePlugin(), /*say_unloaded=*/true); }

}  // namespace wardlane
