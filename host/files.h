#pragma once
// Files: reading one whole (never while half-written, never anything but a regular file), its
// identity and stamp, and writing a file that people and programs share: replaced whole (a
// temporary file beside it, written, flushed to the disk, renamed over it), under an
// operating-system lock that servers sharing the file take around their edits, and only when no
// program holds it open for writing. The plug-in reaches them through a host::System
// (host/system.h), which tests replace with one of their own.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// A file's identity and stamp: the same file, unchanged, has the same stamp. Times in nanoseconds
// since 1970-01-01 00:00:00 UTC. On Linux: device, inode, size, modification and status-change
// times (the status-change time moves on every write, and no tool can set it back); on Windows:
// volume serial number, file index, size, last-write and change times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Why a file could not be opened for reading.
enum class OpenFailure {
  kNone,
  kNotFound,
  kPermissionDenied,
  kFolder,
  kNotRegular,  // a FIFO, a device, a socket
  kBrokenLink,  // a symbolic link to nothing, or to itself
  kOther,
};

// "not found", "permission denied", "is a folder", "not a regular file", "broken link", "cannot be
// opened".
const char* OpenFailureText(OpenFailure failure) noexcept;

struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  FileStamp stamp;                                // of the file read, by ReadWholeFile
  OpenFailure open_failure = OpenFailure::kNone;  // why, when it could not be opened
  std::string_view view() const { return {data.get(), size}; }
};

enum class ReadStatus {
  kRead,
  kCannotOpen,
  kReadError,     // opened, but reading failed part-way: `out` holds what was read
  kChanged,       // size or modification time differed between before and after the read
  kBeingWritten,  // a program holds the file open for writing: not read (when asked to check)
};

// Called between the first look at a file and its read, where a writer may strike; tests use it to
// change the file there.
using BetweenLooks = std::function<void(const std::string& path)>;

struct ReadOptions {
  // Not read while a program holds the file open for writing (kBeingWritten), as the system tells
  // it: on Linux a read lease, asked for and given back at once, is refused while any process has
  // the file open for writing; on Windows the file is opened denying writers, which fails while
  // one has it open for writing (and keeps writers out during the read). Where the system cannot
  // say (a lease refused for another reason: not the file's owner, a network file system), the
  // file is read. The check comes after the first look at the file, so that a writer who opens it
  // after the check is caught by the second.
  bool refuse_while_written = false;
  BetweenLooks between_looks;
  // Called with each piece of the file as it is read, while the piece is in the cache: a later
  // pass over the whole would wait on memory.
  std::function<void(std::string_view piece)> on_piece;
};

// Reads all of a file, opened read-only, without blocking. Anything but a regular file (through
// symbolic links) cannot be opened: kCannotOpen, with out.open_failure saying why. Bytes are
// returned as stored; text-mode rules are applied by the caller.
ReadStatus ReadWholeFile(const std::string& path, FileBytes& out, const ReadOptions& options = {});

// The read loop of ReadWholeFile on every platform: into a buffer of exactly `expected` bytes,
// grown only if the file turns out longer, until `read_some(at, room)` gives 0 (the end) or less
// (an error, then false); `room` is never more than 64 KiB. Reads 64 KiB at a time and hands each
// piece to `on_piece`, when set, as it comes.
template <typename ReadSome>
bool ReadUntilEnd(FileBytes& out, std::size_t expected, ReadSome&& read_some,
                  const std::function<void(std::string_view)>& on_piece = {}) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::size_t capacity = expected;
  out.data.reset(new char[capacity]);
  out.size = 0;
  for (;;) {
    if (out.size == capacity) {
      // Full: whether there is more is asked into a small buffer, so that a file of the expected
      // size costs no byte beyond it.
      char more[4096];
      const long long got = read_some(more, sizeof more);
      if (got <= 0) return got == 0;
      capacity = std::max(capacity * 2, out.size + static_cast<std::size_t>(got));
      std::unique_ptr<char[]> bigger(new char[capacity]);
      std::copy(out.data.get(), out.data.get() + out.size, bigger.get());
      std::copy(more, more + got, bigger.get() + out.size);
      if (on_piece) on_piece(std::string_view(more, static_cast<std::size_t>(got)));
      out.data = std::move(bigger);
      out.size += static_cast<std::size_t>(got);
      continue;
    }
    char* const at = out.data.get() + out.size;
    const long long got = read_some(at, std::min(capacity - out.size, kPiece));
    if (got < 0) return false;
    if (got == 0) return true;
    if (on_piece) on_piece(std::string_view(at, static_cast<std::size_t>(got)));
    out.size += static_cast<std::size_t>(got);
  }
}

// The stamp of the regular file at `path` (through links), with one look and no read; false when
// there is no such regular file.
bool LookAtFile(const std::string& path, FileStamp& stamp);

// The rest of ReadWholeFile on every platform, once the file is open and `before` is the first look
// at it: the writer check (`being_written()`), the read, then a second look, `look(stamp)`; a file
// whose stamp differs between the two has changed under the read.
template <typename Look, typename BeingWritten, typename ReadSome>
ReadStatus ReadBetweenLooks(const std::string& path, const FileStamp& before, Look&& look,
                            BeingWritten&& being_written, ReadSome&& read_some, FileBytes& out,
                            const ReadOptions& options) {
  if (options.between_looks) options.between_looks(path);
  if (options.refuse_while_written && being_written()) return ReadStatus::kBeingWritten;
  if (!ReadUntilEnd(out, static_cast<std::size_t>(before.size), read_some, options.on_piece)) {
    return ReadStatus::kReadError;
  }
  FileStamp after{};
  if (!look(after)) return ReadStatus::kReadError;
  if (after != before) return ReadStatus::kChanged;
  out.stamp = before;
  return ReadStatus::kRead;
}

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
};

// Replaces the file at `path` whole with `bytes`: a temporary file in the same folder (under a name
// of TemporaryFileName's, another one when that is taken), written, flushed to the disk, given the
// old file's permission bits, renamed over `path`; on Linux the folder is flushed too. A crash at
// any moment leaves the old file or the new one, whole; a failure or a cancellation leaves `path`
// as it was and removes the temporary file. On Windows a rename refused because a program holds
// the file locked is tried again for up to 500 ms. The algorithm is host::System's ReplaceWhole,
// over the steps below; this is it on the system itself.
ReplaceOutcome ReplaceFileWhole(const std::string& path, std::string_view bytes,
                                const ReplaceHooks& hooks = {});

// A file a replacement writes before it renames it over the file it replaces.
struct TemporaryFile {
  std::string path;
  std::intptr_t handle = -1;  // a descriptor or a Windows handle, while open; -1 when closed
};

// The steps of a replacement on this system, each a system call or two (files_posix.cpp,
// files_windows.cpp). `reason` receives the system's word for a failure.
namespace replace_steps {
// This process's id, for temporary names.
std::uint64_t ProcessId() noexcept;
// Creates `file.path` for writing, only if nothing is there (else false, `*taken` set).
bool Create(TemporaryFile& file, bool* taken, std::string* reason);
// All of `bytes`, however many writes that takes.
bool Write(TemporaryFile& file, std::string_view bytes, std::string* reason);
// To the disk.
bool Flush(TemporaryFile& file, std::string* reason);
// Closes it and gives it the permission bits (on Windows the attributes, less read-only) of the
// file at `like`, if there is one.
bool Close(TemporaryFile& file, const std::string& like, std::string* reason);
// Over `path`, in one step.
bool Rename(const TemporaryFile& file, const std::string& path, std::string* reason);
// So that a rename in it reaches the disk (nothing to do on Windows).
void FlushFolder(const std::string& folder) noexcept;
// Closes it if open, and deletes it.
void Remove(TemporaryFile& file) noexcept;
}  // namespace replace_steps

// Whether anything (of any kind) is at `path`.
bool PathExists(const std::string& path);

// Where the file at a path finally is, for edits that must reach the file itself rather than a
// link to it: a rename over a link replaces the link and leaves the file it led to unchanged.
struct FilePlace {
  // The path with every symbolic link on the way followed (on Windows every junction too), made
  // absolute; a missing file is placed in its folder so found. The path as given when not even
  // its folder can be found.
  std::string target;
  std::uint64_t names = 0;   // the file's names (hard links); 0 when there is no file
  bool mount_point = false;  // the file is mounted there on its own: no rename can replace it
};
FilePlace LocateFile(const std::string& path);

// LocateFile's steps on this system (files_read_posix.cpp, files_read_windows.cpp).
namespace locate_steps {
// `path` with every link on the way followed, made absolute; false when nothing is there.
bool FinalPath(const std::string& path, std::string& final_path);
// `place.target`'s count of names and whether it is a mount point of its own.
void Describe(FilePlace& place);
}  // namespace locate_steps

// Whether two paths name the same place as written: on Windows without regard to case, with either
// slash.
bool SamePathText(std::string_view a, std::string_view b) noexcept;

// How many names a replacement tries for its temporary file before it gives up.
inline constexpr int kTemporaryNameTries = 100;

// Where a path's folder ends: at its last separator of these.
// The one the system writes in the paths it gives.
#if defined(_WIN32)
inline constexpr char kPathSeparators[] = "/\\";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparators[] = "/";
inline constexpr char kPathSeparator = '/';
#endif

// A path's folder and file name: "a/b/c.txt" is "a/b/" and "c.txt".
struct PathParts {
  std::string beside;  // up to and with the last separator; empty for a bare name
  std::string name;
  // The folder itself: "." for a bare name, "/" for a file at the root.
  std::string folder() const {
    if (beside.empty()) return ".";
    return beside.size() == 1 ? beside : beside.substr(0, beside.size() - 1);
  }
};
PathParts SplitPath(const std::string& path);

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
