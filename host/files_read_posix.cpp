#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "host/files.h"

namespace host {
namespace {

std::int64_t Nanoseconds(const struct timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// False for anything but a regular file.
bool StampOfRegularFile(const struct stat& info, FileStamp& stamp) {
  if (!S_ISREG(info.st_mode)) return false;
  stamp =
      FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                static_cast<std::uint64_t>(info.st_size), Nanoseconds(info.st_mtim),
                Nanoseconds(info.st_ctim)};
  return true;
}

// False when the look fails or finds no regular file.
bool StampOf(int fd, FileStamp& stamp) {
  struct stat info {};
  return fstat(fd, &info) == 0 && StampOfRegularFile(info, stamp);
}

// Why `path` could not be opened, the open having failed with `error`.
OpenFailure OpenFailureOf(const std::string& path, int error) {
  switch (error) {
    case ENOENT: {
      // A link whose target is missing is there itself.
      struct stat info {};
      const bool link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
      return link ? OpenFailure::kBrokenLink : OpenFailure::kNotFound;
    }
    case ENOTDIR:
      return OpenFailure::kNotFound;
    case ELOOP:
      return OpenFailure::kBrokenLink;
    case EACCES:
    case EPERM:
      return OpenFailure::kPermissionDenied;
    case EISDIR:
      return OpenFailure::kFolder;
    default:
      return OpenFailure::kOther;
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ReadStatus ReadWholeFile(const std::string& path, FileBytes& out, const ReadOptions& options) {
  out = FileBytes{};
  // Without blocking: opening a FIFO would otherwise wait for a writer.
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    out.open_failure = OpenFailureOf(path, errno);
    return ReadStatus::kCannotOpen;
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return ReadStatus::kReadError;
  // Only a regular file has an end to read to: a FIFO may never send one and a device such as
  // /dev/zero never does. A folder is no file to read either.
  FileStamp before{};
  if (!StampOfRegularFile(info, before)) {
    out.open_failure = S_ISDIR(info.st_mode) ? OpenFailure::kFolder : OpenFailure::kNotRegular;
    return ReadStatus::kCannotOpen;
  }
  return ReadBetweenLooks(
      path, before, [&file](FileStamp& stamp) { return StampOf(file.get(), stamp); },
      [&file] {
        // A read lease is refused (EAGAIN) while any process has the file open for writing; any
        // other refusal says nothing either way. Should a writer open the file in the moment the
        // lease is held, the system tells the holder with a signal, by default SIGIO, which ends
        // a process: SIGURG, which is ignored unless asked for, is named instead.
        if (fcntl(file.get(), F_SETSIG, SIGURG) != 0) return false;
        if (fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0) {
          fcntl(file.get(), F_SETLEASE, F_UNLCK);
          return false;
        }
        return errno == EAGAIN;
      },
      [&file](char* at, std::size_t room) -> long long {
        for (;;) {
          const ssize_t got = read(file.get(), at, room);
          if (got >= 0 || errno != EINTR) return got;
        }
      },
      out, options);
}

namespace locate_steps {

bool FinalPath(const std::string& path, std::string& final_path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  final_path = resolved;
  return true;
}

void Describe(FilePlace& place) {
  struct statx info {};
  if (statx(AT_FDCWD, place.target.c_str(), 0, STATX_NLINK | STATX_TYPE, &info) != 0 ||
      !S_ISREG(info.stx_mode)) {
    return;
  }
  place.names = info.stx_nlink;
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    place.mount_point = (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  } else {
    // A kernel that does not say: a file on another device than its folder is mounted there.
    struct stat folder_info {};
    place.mount_point = stat(SplitPath(place.target).folder().c_str(), &folder_info) == 0 &&
                        makedev(info.stx_dev_major, info.stx_dev_minor) != folder_info.st_dev;
  }
}

}  // namespace locate_steps

bool LookAtFile(const std::string& path, FileStamp& stamp) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && StampOfRegularFile(info, stamp);
}

}  // namespace host
