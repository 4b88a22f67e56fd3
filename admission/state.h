#pragma once
// Everything the plug-in keeps while it is loaded, in one object that start-up makes and owns. The
// host's hooks and commands reach it through CurrentState(); tests build their own. Every entry
// point runs on the game server's thread, one at a time, so none of it is locked.

#include <cstdint>
#include <optional>
#include <string>

#include "admission/config.h"
#include "admission/list/allow_list.h"
#include "admission/refusal_log.h"
#include "admission/refused_record.h"
#include "host/api/game_types.h"
#include "host/permissions.h"
#include "host/platform.h"
#include "host/system.h"

namespace wardlane {

// What a reload came to.
enum class ListReload {
  kRead,          // the file was read into the list
  kUnchanged,     // the file is the one the list was read from: not read again
  kCannotOpen,    // no such regular file: logged, the list kept
  kNotReadWhole,  // failed part-way or changed while read: the list kept
  kBeingWritten,  // a program holds the file open for writing: not read, the list kept
};

struct AdmissionState {
  // Throws std::bad_alloc.
  explicit AdmissionState(const host::System& clock_and_files = host::RealSystem())
      : system(clock_and_files) {}
  AdmissionState(const AdmissionState&) = delete;
  AdmissionState& operator=(const AdmissionState&) = delete;

  // The clock and the files.
  const host::System& system;

  // config.json as last read successfully, and when (tick time).
  Config plugin_config;
  std::optional<std::int64_t> config_read_time;

  // The entries of "PlayersWardlaneList.txt" as last read.
  AllowListStore allow_list;
  // The list file's path: see ListFilePath(state).
  std::string list_path;
  // Tick time at or after which the list file is read again; start-up sets it to the load time.
  std::int64_t next_reload_time = 0;
  // The read that the list held now came from: when it began, and the file's stamp then.
  struct ListRead {
    std::int64_t time = 0;
    host::FileStamp stamp;
  };
  std::optional<ListRead> list_read;
  // What the most recent reload came to, and why the file could not be opened when it could not.
  std::optional<ListReload> last_reload;
  host::OpenFailure list_open_failure = host::OpenFailure::kNone;
  // A run of reads that failed part-way or met a change while they read: the first is tried again
  // at the next join check, later ones wait for the interval like any reload, and the run is
  // reported once. A whole read ends the run.
  struct FailedReads {
    bool retried = false;
    bool reported = false;
  };
  FailedReads failed_reads;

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
