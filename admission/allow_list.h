#pragma once
// The list file "<server dir>/PlayersWardlaneList.txt", read into AllowList at world start-up and
// again by the first join check at or after NextReloadTime.

#include <cstdint>
#include <string>

#include "host/game_types.h"

namespace wardlane {

// Schedules the next reload "Interval" seconds from now, then reads the list file into AllowList,
// unless it is the file the list held now was read from, unchanged (identity and stamp as then,
// and that read began at least 2 seconds after the file last changed).
// A file that can't be opened (or is no regular file) is logged and the list kept; a file that
// fails or changes while it is read is not taken either: the first such read of a run is tried
// again at the next join check, and a second one is logged once and waits for the interval. Throws
// the JSON library's type error if "Interval" can't be read, before anything changes.
void ReloadAllowList();

// What a reload came to.
enum class ListReload {
  kRead,          // the file was read into AllowList
  kUnchanged,     // the file is the one the list was read from: not read again
  kCannotOpen,    // no such regular file: logged, the list kept
  kNotReadWhole,  // failed part-way or changed while read: the list kept
};

// The reload behind ReloadAllowList, telling what came of it; `always_read` reads even a file that
// looks unchanged. Throws as ReloadAllowList does.
ListReload ReloadListFile(bool always_read);

// "<server dir>/PlayersWardlaneList.txt".
std::string ListFilePath();

// Hooked on "UWorld.InitWorld": loads the list, then runs the game's own world start-up.
bool OnInitWorld(UWorld* world, std::uint32_t initialization);

}  // namespace wardlane
