#pragma once
// Writing a file that people and programs share: replaced whole (a temporary file beside it,
// written, flushed to the disk, renamed over it), under an operating-system lock that servers
// sharing the file take around their edits, and only when no program holds it open for writing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/platform.h"

namespace host {

// An exclusive lock on a companion file (created when missing, never removed), held while the
// object lives; the system releases it if the process dies.
class FileLock {
 public:
  // The lock on `path`, waiting for it at most `patience`; nothing when it was not had by then (or
  // the lock file cannot be made, `*reason` then says why).
  static std::optional<FileLock> Acquire(const std::string& path,
                                         std::chrono::milliseconds patience, std::string* reason);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor, or a Windows handle
};

// The steps of a replacement, for tests that fail one of them.
enum class ReplaceStep { kCreate, kWrite, kFlush, kRename };

struct ReplaceOutcome {
  enum class Status { kReplaced, kFailed, kCancelled };
  Status status = Status::kFailed;
  std::string reason;         // why not, when failed
  FileStamp stamp;            // of the file now at the path, when replaced
  std::int64_t flush_ns = 0;  // time spent flushing the file and its folder to the disk
};

struct ReplaceHooks {
  // Runs just before the rename; returning false cancels the replacement.
  std::function<bool()> before_rename;
  // Asked before each step; false makes that step fail (a write then stops half-way).
  std::function<bool(ReplaceStep)> step_allowed;
};

// Replaces the file at `path` whole with `bytes`: a temporary file in the same folder (under a name
// of TemporaryFileName's, another one when that is taken), written,
// flushed to the disk, renamed over `path`; on Linux the folder is flushed too. The new file keeps
// the old one's permission bits. A crash at any moment leaves the old file or the new one, whole; a
// failure or a cancellation leaves `path` as it was and removes the temporary file. On Windows a
// rename refused because a program holds the file locked is tried again for up to 500 ms.
ReplaceOutcome ReplaceFileWhole(const std::string& path, std::string_view bytes,
                                const ReplaceHooks& hooks = {});

// Whether anything (of any kind) is at `path`.
bool PathExists(const std::string& path);

// How many names a replacement tries for its temporary file before it gives up.
inline constexpr int kTemporaryNameTries = 100;

// Where a path's folder ends: at its last separator of these.
#if defined(_WIN32)
inline constexpr char kPathSeparators[] = "/\\";
#else
inline constexpr char kPathSeparators[] = "/";
#endif

// The name of a temporary file that replaces the file `name`, beside it: ".NAME.PROCESS.NUMBER.tmp"
// ("NAME.PROCESS.NUMBER.tmp" on Windows); and whether `candidate` is such a name.
std::string TemporaryFileName(std::string_view name, std::uint64_t process, std::uint64_t number);
bool IsTemporaryFileName(std::string_view candidate, std::string_view name);

// Removes the temporary files that replacements of `path` left beside it (a process killed between
// making one and renaming it): regular files whose names are of TemporaryFileName's pattern for
// `path`, nothing else. Call only while no replacement of `path` can be running, e.g. under the
// lock its writers take. Returns how many were removed.
std::size_t RemoveLeftoverTemporaries(const std::string& path);

}  // namespace host
