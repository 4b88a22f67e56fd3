#pragma once
// The list file "<server dir>/PlayersWardlaneList.txt", read into the list in force at world
// start-up and again by the first join check at or after the next reload time.

#include <cstdint>
#include <string>

#include "admission/state.h"
#include "host/api/game_types.h"

namespace wardlane {

// Schedules the next reload "Interval" seconds from now, then reads the list file into the list in
// force, unless `always_read` is false and it is the file the list held now was read from,
// unchanged (identity and stamp as then, and that read began at least 2 seconds after the file
// last changed). A file that can't be opened (or is no regular file) is logged and the list kept;
// a file that a program holds open for writing, or that fails or changes while it is read, is not
// taken either: the first such read of a run is tried again at the next join check, and a second
// one is logged once and waits for the interval. Nothing waits or sleeps.
ListReload ReloadAllowList(AdmissionState& state, bool always_read = false);

// What the join check does first: the reload when it is due at `now` (its failure logged, never
// thrown).
void ReloadIfDue(AdmissionState& state, std::int64_t now) noexcept;

// What a list holds, as the log line of each list taken and Wardlane.ReloadList say it:
// "Loaded N entries from PlayersWardlaneList.txt", then "; K match no player (first: line L,
// "TEXT")" for the entries that can match no player (the empty one left out: it harms no one), and
// a hint at what the file's bytes suggest (UTF-16, carriage returns only, a byte-order mark).
std::string ListSummary(const AllowListStore& list);

// "<server dir>/PlayersWardlaneList.txt", made at its first use and kept in the state: a reload
// then holds nothing beside the file's bytes and the two lists.
const std::string& ListFilePath(AdmissionState& state);

// The next reload "Interval" seconds after `now`.
void ScheduleNextReload(AdmissionState& state, std::int64_t now);

// The list file's bytes, read or written at `now`, made the list in force, as a reload that reads
// them does; a run of failed reads ends.
void TakeList(AdmissionState& state, host::FileBytes file, std::int64_t now);

// Hooked on "UWorld.InitWorld": loads the list, then runs the game's own world start-up.
bool OnInitWorld(UWorld* world, std::uint32_t initialization);

}  // namespace wardlane
