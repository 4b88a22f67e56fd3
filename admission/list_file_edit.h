#pragma once
// Edits of the list file by command: one player's line put in, or taken out. Safe for a file that
// people and other servers edit too: the file is replaced whole (never rewritten in place; where
// the list's path is a link, the file it leads to, so that the link stays a link), under
// a lock that servers sharing the file take around their edits, never while a program holds it
// open for writing, and never over an edit made since it was read. Afterwards the list in force is
// the file as the edit read or wrote it, whether it changed or not, so that the edit's answer is
// the next join's. Temporary files that killed edits left beside the list are removed under the
// lock.

#include <cstddef>
#include <cstdint>
#include <string>

#include "admission/state.h"

namespace wardlane {

enum class ListEditKind { kAdd, kRemove };

struct ListEditResult {
  enum class Status {
    kChanged,     // the file was replaced
    kUnchanged,   // listed already (add) or not listed (remove): the file is not touched
    kGone,        // no file, while the list in force has entries: not made anew without them
    kCannotRead,  // the file is there but cannot be read here: `open_failure` says why
    kUtf16,       // the file looks like UTF-16: not edited
    kBusy,        // being changed elsewhere (the lock, a writer, or edits racing ours)
    kHardLinks,   // the file has more than one name (`names`): an edit would split them
    kMountPoint,  // the file is mounted on its own: no rename can replace it
    kFailed,      // could not be written: `reason`
  };
  Status status = Status::kFailed;
  std::uint32_t line = 0;   // add: the new line's number, or the first line that reads the id
  std::size_t removed = 0;  // remove: the lines taken out
  std::string reason;       // kFailed
  std::uint64_t names = 0;  // kHardLinks
  host::OpenFailure open_failure = host::OpenFailure::kNone;  // kCannotRead
  // kChanged and kUnchanged: whether the file as read or written became the list in force, as a
  // reload that reads it makes it (a list too large to hold, say, does not: the next join's
  // reload reads it again).
  bool taken = false;
};

// The lock's companion file, beside the file the list's path leads to (through links):
// "PlayersWardlaneList.txt.lock". Every server that reaches the file, by whatever link, locks the
// same companion.
std::string ListLockPath(const AdmissionState& state);

ListEditResult EditListFile(AdmissionState& state, ListEditKind kind, std::uint64_t id);

}  // namespace wardlane
