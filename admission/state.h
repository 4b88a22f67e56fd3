#pragma once
// Everything the plug-in keeps while it is loaded, in one object that start-up makes and owns. The
// host's hooks and commands reach it through CurrentState(); tests build their own. Every entry
// point runs on the game server's thread, one at a time, so none of it is locked.

#include <cstdint>
#include <optional>
#include <string>

#include "admission/config.h"
#include "admission/list_in_force.h"
#include "admission/refusal_log.h"
#include "admission/refused_record.h"
#include "host/api/game_types.h"
#include "host/permissions.h"

#include "host/system.h"

namespace wardlane {

struct AdmissionState {
  // The list file in the server's folder, its first reload due now. Throws std::bad_alloc.
  explicit AdmissionState(const host::System& clock_and_files = host::RealSystem());
  AdmissionState(const AdmissionState&) = delete;
  AdmissionState& operator=(const AdmissionState&) = delete;

  // The clock and the files.
  const host::System& system;

  // config.json as last read successfully, and when (tick time).
  Config plugin_config;
  std::optional<std::int64_t> config_read_time;

  // "PlayersWardlaneList.txt": the list in force and its schedule.
  ListInForce list;

  // The players the join check refused most recently; in memory only. And which refusals the log
  // tells of.
  RefusedRecord refused;
  RefusalLog refusal_log;

  // The Permissions plug-in's queries, and whether its absence has been logged since it was last
  // found.
  host::PermissionsLink permissions;
  bool permissions_absence_reported = false;

  // The game's own functions behind the two hooks.
  JoinCheckFn game_join_check = nullptr;
  InitWorldFn game_init_world = nullptr;
};

// Reads config.json into the state's settings, noting when. Throws as ReadConfig does, and the
// settings in force stay.
void ReadConfigFile(AdmissionState& state);

// The state the host's hooks and commands work on: the one start-up made. Only valid while the
// plug-in is started.
AdmissionState& CurrentState() noexcept;
void SetCurrentState(AdmissionState* state) noexcept;

}  // namespace wardlane
