/*
 * Forwards list reloads to the list in force with the configured interval, and loads the list at
 * world start-up before the game's own InitWorld runs.
 */
#include "admission/list_reload.h"

#include "admission/guard.h"
#include "admission/log.h"

namespace wardlane {

ListReload ReloadAllowList(AdmissionState& state, bool always_read) {
  return state.list.Reload(state.plugin_config.interval_seconds, always_read);
}

void ReloadIfDue(AdmissionState& state, std::int64_t now) noexcept {
  state.list.ReloadIfDue(state.plugin_config.interval_seconds, now);
}

bool OnInitWorld(UWorld* world, std::uint32_t initialization) {
  AdmissionState& state = CurrentState();
  RunGuarded("world start-up", [&state] {
    PluginLog()->info("Loading initial list...");
    // always_read stays false here, but at start-up nothing is held yet, so the file is read.
    ReloadAllowList(state);
  });
  return state.game_init_world(world, initialization);
}

}  // namespace wardlane
