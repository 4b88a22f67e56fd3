/*
 * Implements a cross-process file lock and the steps that replace a file through a temporary one,
 * using POSIX calls. FileLock::Acquire opens or creates the lock file and keeps trying a
 * non-blocking flock every 5 ms until `patience` runs out; the lock lasts as long as the
 * descriptor it owns. Each replace step works on a TemporaryFile: Create sets its handle, Write
 * and Flush use it, Close and Remove set it back to -1, and Rename works by path alone.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/files.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// The C library's text for an errno value.
std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

std::optional<FileLock> FileLock::Acquire(const std::string& path,
                                          std::chrono::milliseconds patience, std::string* reason) {
  // O_NOFOLLOW makes a symbolic link at `path` fail the open instead of locking the link's target.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (reason != nullptr) *reason = path + ": " + ErrorText(errno);
    return std::nullopt;
  }
  // Measured on the steady clock; a zero patience still gives one try.
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // LOCK_NB fails at once instead of waiting; on success the new FileLock owns the descriptor.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    // Only contention or an interrupted call is worth another try.
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Unlike a failed open, this path leaves the reason empty.
  if (reason != nullptr) reason->clear();  // held elsewhere
  close(fd);
  return std::nullopt;
}

// The moved-from lock gets -1 so its destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock::~FileLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));  // closing lets go of the lock
}

bool PathExists(const std::string& path) {
  struct stat info {};
  // lstat counts a symbolic link as there even when its target is missing.
  return lstat(path.c_str(), &info) == 0;
}

namespace replace_steps {

std::uint64_t ProcessId() noexcept { return static_cast<std::uint64_t>(getpid()); }

bool Create(TemporaryFile& file, bool* taken, std::string* reason) {
  // With the mode a plain create gives (the umask applies); Close sets the old file's.
  const int fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // `taken` is true only when the name already exists; any other error leaves it false.
  if (fd < 0) {
    *taken = errno == EEXIST;
    *reason = ErrorText(errno);
    return false;
  }
  file.handle = fd;
  return true;
}

bool Write(TemporaryFile& file, std::string_view bytes, std::string* reason) {
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop resumes at `written`.
  while (written < bytes.size()) {
    const ssize_t n =
        write(static_cast<int>(file.handle), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as ENOSPC so the loop cannot spin.
    if (n <= 0) {
      *reason = ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool Flush(TemporaryFile& file, std::string* reason) {
  // Puts the data on disk before the rename makes it visible under the real name.
  if (fsync(static_cast<int>(file.handle)) == 0) return true;
  *reason = ErrorText(errno);
  return false;
}

bool Close(TemporaryFile& file, const std::string& like, std::string* reason) {
  const int fd = static_cast<int>(file.handle);
  struct stat old {};
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits; when `like` is missing,
  // stat fails and the temporary keeps its create mode without error.
  const bool failed = stat(like.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 07777) != 0;
  if (failed) *reason = ErrorText(errno);
  // Closed even when fchmod failed.
  close(fd);
  file.handle = -1;
  return !failed;
}

bool Rename(const TemporaryFile& file, const std::string& path, std::string* reason) {
  if (rename(file.path.c_str(), path.c_str()) == 0) return true;
  *reason = ErrorText(errno);
  return false;
}

void FlushFolder(const std::string& folder) noexcept {
  // Syncing the folder puts the rename's directory entry on disk; any failure here is ignored.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void Remove(TemporaryFile& file) noexcept {
  if (file.handle != -1) close(static_cast<int>(file.handle));
  file.handle = -1;
  // Unlinks by path, so it also works after Close has released the handle.
  unlink(file.path.c_str());
}

}  // namespace replace_steps

}  // namespace host
