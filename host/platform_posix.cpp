#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/platform.h"

namespace host {
namespace {

struct Stamp {
  off_t size;
  struct timespec modified;
  mode_t mode;
  bool operator==(const Stamp& o) const {
    return size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && mode == o.mode;
  }
};

bool StampOf(int fd, Stamp& stamp) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  stamp = Stamp{info.st_size, info.st_mtim, info.st_mode};
  return true;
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

ReadStatus ReadWholeFile(const std::string& path, FileBytes& out) {
  out = FileBytes{};
  // Without blocking: opening a FIFO would otherwise wait for a writer.
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return ReadStatus::kCannotOpen;
  Stamp before{};
  if (!StampOf(file.get(), before)) return ReadStatus::kReadError;
  // Only a regular file has an end to read to: a FIFO may never send one and a device such as
  // /dev/zero never does. A folder is no file to read either.
  if (!S_ISREG(before.mode)) return ReadStatus::kCannotOpen;
  return ReadBetweenLooks(
      path, before, [&file](Stamp& stamp) { return StampOf(file.get(), stamp); },
      [&file](char* at, std::size_t room) -> long long {
        for (;;) {
          const ssize_t got = read(file.get(), at, room);
          if (got >= 0 || errno != EINTR) return got;
        }
      },
      out);
}

void* FindExportedFunction(const char* /*library*/, const char* symbol) noexcept {
  // Any library loaded into the global scope will do: plug-ins are loaded in no fixed order.
  return dlsym(RTLD_DEFAULT, symbol);
}

}  // namespace host
