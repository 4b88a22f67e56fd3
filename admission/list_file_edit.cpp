#include "admission/list_file_edit.h"

#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "admission/list/allow_list.h"
#include "admission/list/list_edit.h"
#include "admission/list/player_id.h"
#include "host/files.h"

namespace wardlane {
namespace {

// How long an edit waits for another server's edit to finish.
constexpr std::chrono::milliseconds kLockPatience{500};
// Edits that meet a change made since they read the file start over, this often at most.
constexpr int kAttempts = 3;

using Status = ListEditResult::Status;

ListEditResult Result(Status status, std::string reason = {}) {
  ListEditResult result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

// The lock's companion of the file at `target`.
std::string LockBeside(const std::string& target) { return target + ".lock"; }

}  // namespace

std::string ListLockPath(const AdmissionState& state) {
  return LockBeside(state.system.Locate(state.list.path()).target);
}

ListEditResult EditListFile(AdmissionState& state, ListEditKind kind, std::uint64_t id) {
  // The file itself, not a link to it: a rename over a link would leave the file it leads to, and
  // every server that reads it there, unchanged.
  const host::FilePlace place = state.system.Locate(state.list.path());
  const std::string& path = place.target;
  if (place.mount_point) return Result(Status::kMountPoint);
  if (place.names > 1) {
    ListEditResult result = Result(Status::kHardLinks);
    result.names = place.names;
    return result;
  }
  const std::int32_t interval = state.plugin_config.interval_seconds;
  std::string lock_failure;
  const auto lock = state.system.Lock(LockBeside(path), kLockPatience, &lock_failure);
  if (!lock) {
    return lock_failure.empty() ? Result(Status::kBusy)
                                : Result(Status::kFailed, "cannot lock " + lock_failure);
  }
  std::array<char, 20> buffer;
  const std::string_view key = DecimalId(id, buffer);

  // No edit runs while the lock is held, on this machine or another: a temporary file beside the
  // list is a leftover of an edit that was killed.
  state.system.RemoveLeftovers(path);

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    host::FileBytes old;
    bool missing = false;
    switch (state.system.ReadFile(path, old, {.refuse_while_written = true})) {
      case host::ReadStatus::kRead:
        break;
      case host::ReadStatus::kCannotOpen:
        if (old.open_failure != host::OpenFailure::kNotFound) {
          ListEditResult result = Result(Status::kCannotRead);
          result.open_failure = old.open_failure;
          return result;
        }
        // A new file of one line would drop every entry in force.
        if (state.list.last_read() && state.list.entries().size() != 0) {
          return Result(Status::kGone);
        }
        missing = true;
        break;
      case host::ReadStatus::kBeingWritten:  // a program holds it open for writing
        return Result(Status::kBusy);
      case host::ReadStatus::kReadError:
      case host::ReadStatus::kChanged:
        continue;  // being written: read again
    }
    if (LooksLikeUtf16(UpToEndOfText(old.view()))) return Result(Status::kUtf16);

    ListEdit edit =
        kind == ListEditKind::kAdd ? AddLine(old.view(), key) : RemoveLines(old.view(), key);
    if (!edit.changed) {
      ListEditResult result = Result(Status::kUnchanged);
      result.line = edit.line;
      if (!missing) {
        // What was read is what the next join would read: in force now, logged as a reload logs
        // a list when it is not the one in force.
        const auto& last_read = state.list.last_read();
        const bool differs = !last_read || last_read->stamp != old.stamp;
        result.taken = state.list.TakeEdited(std::move(old), interval, differs);
      }
      return result;
    }
    const host::FileStamp read_stamp = old.stamp;
    old = host::FileBytes{};  // only the new content is needed from here on

    // A person's edit since the read is not overwritten: the file is looked at once more just
    // before the rename.
    host::ReplaceHooks hooks;
    hooks.before_rename = [&] {
      if (missing) return !host::PathExists(path);
      host::FileStamp now{};
      return state.system.LookAt(path, now) && now == read_stamp;
    };
    const host::ReplaceOutcome outcome = state.system.ReplaceWhole(path, edit.bytes(), hooks);
    switch (outcome.status) {
      case host::ReplaceOutcome::Status::kCancelled:
        continue;  // changed meanwhile: start over from its new content
      case host::ReplaceOutcome::Status::kFailed:
        return Result(Status::kFailed, outcome.reason);
      case host::ReplaceOutcome::Status::kReplaced:
        break;
    }
    ListEditResult result = Result(Status::kChanged);
    result.line = edit.line;
    result.removed = edit.removed;
    host::FileBytes written;
    written.size = edit.size;
    written.data = std::move(edit.data);
    written.stamp = outcome.stamp;
    result.taken = state.list.TakeEdited(std::move(written), interval, /*log_summary=*/false);
    return result;
  }
  return Result(Status::kBusy);
}

}  // namespace wardlane
