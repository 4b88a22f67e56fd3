#include "host/system.h"

#include <atomic>
#include <chrono>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

}  // namespace

const System& RealSystem() noexcept {
  static const System system;
  return system;
}

ReplaceOutcome System::ReplaceWhole(const std::string& path, std::string_view bytes,
                                    const ReplaceHooks& hooks) const {
  ReplaceOutcome outcome;
  const PathParts parts = SplitPath(path);
  const std::string folder = parts.folder();
  const auto fail = [&outcome](const std::string& reason) {
    outcome.status = ReplaceOutcome::Status::kFailed;
    outcome.reason = reason;
    return outcome;
  };

  // Made exclusively, under a name nobody else uses: a name taken (a leftover of a process of the
  // same id, say, as a restarted container has) makes it take the next.
  static std::atomic<std::uint64_t> counter{0};
  TemporaryFile file;
  std::string reason;
  bool taken = true;
  for (int tries = 0; taken && tries < kTemporaryNameTries; ++tries) {
    file.path = parts.beside + TemporaryFileName(parts.name, replace_steps::ProcessId(), counter++);
    taken = false;
    if (CreateTemporary(file, &taken, &reason)) break;
  }
  if (file.handle == -1) {
    return fail("cannot create a temporary file in " + folder + ": " + reason);
  }
  // From here on, whatever fails removes the temporary file.
  const auto give_up = [&](const std::string& why) {
    replace_steps::Remove(file);
    return fail(why);
  };
  if (!WriteTemporary(file, bytes, &reason)) return give_up("cannot write: " + reason);
  const auto flush_start = Clock::now();
  if (!FlushTemporary(file, &reason)) return give_up("cannot flush to the disk: " + reason);
  outcome.flush_ns += Since(flush_start);
  if (!replace_steps::Close(file, path, &reason)) {
    return give_up("cannot set the permissions: " + reason);
  }
  if (hooks.before_rename && !hooks.before_rename()) {
    replace_steps::Remove(file);
    outcome.status = ReplaceOutcome::Status::kCancelled;
    return outcome;
  }
  if (!RenameTemporary(file, path, &reason))
    return give_up("cannot rename over the file: " + reason);
  // The file is in place: what remains cannot undo it. The rename itself reaches the disk with the
  // folder.
  const auto folder_start = Clock::now();
  replace_steps::FlushFolder(folder);
  outcome.flush_ns += Since(folder_start);
  LookAt(path, outcome.stamp);
  outcome.status = ReplaceOutcome::Status::kReplaced;
  return outcome;
}

ReplaceOutcome ReplaceFileWhole(const std::string& path, std::string_view bytes,
                                const ReplaceHooks& hooks) {
  return RealSystem().ReplaceWhole(path, bytes, hooks);
}

}  // namespace host
