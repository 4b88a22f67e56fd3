#pragma once
// Edits of the list file by command: one player's line put in, or taken out. Safe for a file that
// people and other servers edit too: the file is replaced whole (never rewritten in place), under
// a lock that servers sharing the file take around their edits, never while a program holds it
// open for writing, and never over an edit made since it was read. Afterwards the list in force is
// the file's new content.

#include <cstddef>
#include <cstdint>
#include <string>

#include "admission/state.h"

namespace wardlane {

enum class ListEditKind { kAdd, kRemove };

struct ListEditResult {
  enum class Status {
    kChanged,    // the file was replaced, and its new content is the list in force
    kUnchanged,  // listed already (add) or not listed (remove): the file is not touched
    kUtf16,      // the file looks like UTF-16: not edited
    kBusy,       // being changed elsewhere (the lock, a writer, or edits racing ours)
    kFailed,     // could not be written: `reason`
  };
  Status status = Status::kFailed;
  std::uint32_t line = 0;   // add: the new line's number, or the first line that reads the id
  std::size_t removed = 0;  // remove: the lines taken out
  std::string reason;       // kFailed
};

// The lock's companion file, beside the list: "PlayersWardlaneList.txt.lock".
std::string ListLockPath(AdmissionState& state);

ListEditResult EditListFile(AdmissionState& state, ListEditKind kind, std::uint64_t id);

}  // namespace wardlane
