#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/files.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrorText(int error) { return std::strerror(error); }

std::int64_t Nanoseconds(const struct timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

FileStamp StampOf(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size), Nanoseconds(info.st_mtim),
                   Nanoseconds(info.st_ctim)};
}

bool Allowed(const ReplaceHooks& hooks, ReplaceStep step) {
  return !hooks.step_allowed || hooks.step_allowed(step);
}

std::int64_t Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

}  // namespace

std::optional<FileLock> FileLock::Acquire(const std::string& path,
                                          std::chrono::milliseconds patience, std::string* reason) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (reason != nullptr) *reason = path + ": " + ErrorText(errno);
    return std::nullopt;
  }
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reason != nullptr) reason->clear();  // held elsewhere
  close(fd);
  return std::nullopt;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock::~FileLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));  // closing lets go of the lock
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

ReplaceOutcome ReplaceFileWhole(const std::string& path, std::string_view bytes,
                                const ReplaceHooks& hooks) {
  ReplaceOutcome outcome;
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto fail = [&](const std::string& reason) {
    outcome.status = ReplaceOutcome::Status::kFailed;
    outcome.reason = reason;
    return outcome;
  };
  if (!Allowed(hooks, ReplaceStep::kCreate)) return fail("cannot create a temporary file");
  // Created with the mode a plain create gives (the umask applies), exclusively, under a name
  // nobody else uses: a name taken (a leftover of a process of the same id, say, as a restarted
  // container has) makes it take the next.
  static std::atomic<std::uint64_t> counter{0};
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < kTemporaryNameTries; ++tries) {
    temporary =
        folder + "/" + TemporaryFileName(name, static_cast<std::uint64_t>(getpid()), counter++);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("cannot create a temporary file in " + folder + ": " + ErrorText(errno));
  // From here on, whatever fails removes the temporary file.
  const auto give_up = [&](const std::string& reason) {
    close(fd);
    unlink(temporary.c_str());
    return fail(reason);
  };

  // The old file's permission bits.
  struct stat old {};
  if (stat(path.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 07777) != 0) {
    return give_up("cannot set the permissions: " + ErrorText(errno));
  }

  const bool write_allowed = Allowed(hooks, ReplaceStep::kWrite);
  const std::size_t to_write = write_allowed ? bytes.size() : bytes.size() / 2;
  std::size_t written = 0;
  while (written < to_write) {
    const ssize_t n = write(fd, bytes.data() + written, to_write - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up("cannot write: " + ErrorText(n < 0 ? errno : ENOSPC));
    written += static_cast<std::size_t>(n);
  }
  if (!write_allowed) return give_up("cannot write: a short write");

  const auto flush_start = Clock::now();
  if (!Allowed(hooks, ReplaceStep::kFlush)) return give_up("cannot flush to the disk");
  if (fsync(fd) != 0) return give_up("cannot flush to the disk: " + ErrorText(errno));
  outcome.flush_ns += Since(flush_start);

  if (hooks.before_rename && !hooks.before_rename()) {
    close(fd);
    unlink(temporary.c_str());
    outcome.status = ReplaceOutcome::Status::kCancelled;
    return outcome;
  }
  if (!Allowed(hooks, ReplaceStep::kRename)) return give_up("cannot rename over the file");
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    return give_up("cannot rename over the file: " + ErrorText(errno));
  }
  // The file is in place: what remains cannot undo it. The rename itself reaches the disk with
  // the folder.
  const auto folder_start = Clock::now();
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
  outcome.flush_ns += Since(folder_start);
  struct stat now {};
  if (fstat(fd, &now) == 0) outcome.stamp = StampOf(now);
  close(fd);
  outcome.status = ReplaceOutcome::Status::kReplaced;
  return outcome;
}

}  // namespace host
