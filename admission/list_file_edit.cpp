#include "admission/list_file_edit.h"

#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "admission/list/allow_list.h"
#include "admission/list/list_edit.h"
#include "admission/list/player_id.h"
#include "admission/list_reload.h"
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

// The new content as the list in force, as a read of the file would have made it.
void TakeAsRead(AdmissionState& state, ListEdit edit, const host::FileStamp& stamp) {
  const std::int64_t now = state.system.Now();
  host::FileBytes file;
  file.size = edit.size;
  file.data = std::move(edit.data);
  file.stamp = stamp;
  TakeList(state, std::move(file), now);
  ScheduleNextReload(state, now);
}

}  // namespace

std::string ListLockPath(AdmissionState& state) { return ListFilePath(state) + ".lock"; }

ListEditResult EditListFile(AdmissionState& state, ListEditKind kind, std::uint64_t id) {
  const std::string& path = ListFilePath(state);
  std::string lock_failure;
  const auto lock = state.system.Lock(ListLockPath(state), kLockPatience, &lock_failure);
  if (!lock) {
    return lock_failure.empty() ? Result(Status::kBusy)
                                : Result(Status::kFailed, "cannot lock " + lock_failure);
  }
  std::array<char, 20> buffer;
  const std::string_view key = DecimalId(id, buffer);

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    host::FileBytes old;
    bool missing = false;
    switch (state.system.ReadFile(path, old, /*refuse_while_written=*/true)) {
      case host::ReadStatus::kRead:
        break;
      case host::ReadStatus::kCannotOpen:
        if (host::PathExists(path)) {
          return Result(Status::kFailed, path + " is no regular file that can be read");
        }
        missing = true;
        break;
      case host::ReadStatus::kBeingWritten:  // a program holds it open for writing
        return Result(Status::kBusy);
      case host::ReadStatus::kReadError:
      case host::ReadStatus::kChanged:
        continue;  // being written: read again
    }
    if (LooksLikeUtf16(host::UpToEndOfText(old.view()))) return Result(Status::kUtf16);

    ListEdit edit =
        kind == ListEditKind::kAdd ? AddLine(old.view(), key) : RemoveLines(old.view(), key);
    if (!edit.changed) {
      ListEditResult result = Result(Status::kUnchanged);
      result.line = edit.line;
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
    TakeAsRead(state, std::move(edit), outcome.stamp);
    return result;
  }
  return Result(Status::kBusy);
}

}  // namespace wardlane
