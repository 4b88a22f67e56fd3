#include <windows.h>

#include <utility>

#include "host/files.h"

namespace host {
namespace {

// 100-nanosecond intervals since 1601-01-01 to nanoseconds since 1970-01-01.
std::int64_t Nanoseconds(LONGLONG since_1601) {
  constexpr LONGLONG k1601To1970 = 116'444'736'000'000'000;
  return (since_1601 - k1601To1970) * 100;
}

bool StampOf(HANDLE file, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO times;
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
    return false;
  }
  stamp.device = info.dwVolumeSerialNumber;
  stamp.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified_ns = Nanoseconds(times.LastWriteTime.QuadPart);
  stamp.changed_ns = Nanoseconds(times.ChangeTime.QuadPart);
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The file at `path`, opened read-only, letting others read it and replace or delete it while we
// read; writers too, unless `deny_writers`. Invalid unless it is a disk file: a pipe or a device
// may never give an end to read to. `*error` tells why it is invalid: the open's error
// (ERROR_SHARING_VIOLATION: a program holds the file open in a way that ours excludes), or
// ERROR_SUCCESS for no disk file.
Handle OpenDiskFile(const std::string& path, bool deny_writers, DWORD* error) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (deny_writers ? 0 : FILE_SHARE_WRITE);
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (error != nullptr)
    *error = file.get() == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) == FILE_TYPE_DISK) return file;
  return Handle(INVALID_HANDLE_VALUE);
}

// Why `path` could not be opened, the open having failed with `error` (ERROR_SUCCESS: it is no
// disk file).
OpenFailure OpenFailureOf(const std::string& path, DWORD error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool there = attributes != INVALID_FILE_ATTRIBUTES;
  switch (error) {
    case ERROR_SUCCESS:
      return OpenFailure::kNotRegular;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      // A link whose target is missing is there itself.
      return there && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? OpenFailure::kBrokenLink
                                                                       : OpenFailure::kNotFound;
    case ERROR_CANT_RESOLVE_FILENAME:
      return OpenFailure::kBrokenLink;
    case ERROR_ACCESS_DENIED:
      // A folder cannot be opened as a file: the system says access is denied.
      return there && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? OpenFailure::kFolder
                                                                   : OpenFailure::kPermissionDenied;
    default:
      return OpenFailure::kOther;
  }
}

// The file or folder at `path`, opened for no access at all, following links and junctions: only
// its name and its count of names are asked.
Handle OpenToAsk(const std::string& path) {
  return Handle(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

ReadStatus ReadWholeFile(const std::string& path, FileBytes& out, const ReadOptions& options) {
  out = FileBytes{};
  DWORD error = ERROR_SUCCESS;
  const Handle file = OpenDiskFile(path, options.refuse_while_written, &error);
  if (file.get() == INVALID_HANDLE_VALUE) {
    // Denying writers: a program holds it open for writing.
    if (error == ERROR_SHARING_VIOLATION && options.refuse_while_written) {
      return ReadStatus::kBeingWritten;
    }
    out.open_failure = OpenFailureOf(path, error);
    return ReadStatus::kCannotOpen;
  }
  FileStamp before{};
  if (!StampOf(file.get(), before)) return ReadStatus::kReadError;
  return ReadBetweenLooks(
      path, before, [&file](FileStamp& stamp) { return StampOf(file.get(), stamp); },
      [] { return false; },  // writers were denied at the open
      [&file](char* at, std::size_t room) -> long long {
        DWORD got = 0;
        if (!ReadFile(file.get(), at, static_cast<DWORD>(room), &got, nullptr)) return -1;
        return got;
      },
      out, options);
}

namespace locate_steps {

bool FinalPath(const std::string& path, std::string& final_path) {
  const Handle file = OpenToAsk(path);
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  char buffer[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleA(file.get(), buffer, sizeof buffer,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof buffer) return false;
  final_path.assign(buffer, length);
  // "\\?\C:\..." and "\\?\UNC\server\share\...": the form every program reads.
  if (final_path.starts_with("\\\\?\\UNC\\")) {
    final_path = "\\\\" + final_path.substr(8);
  } else if (final_path.starts_with("\\\\?\\")) {
    final_path.erase(0, 4);
  }
  return true;
}

void Describe(FilePlace& place) {
  const Handle file = OpenToAsk(place.target);
  BY_HANDLE_FILE_INFORMATION info{};
  if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return;
  }
  place.names = info.nNumberOfLinks;
}

}  // namespace locate_steps

bool LookAtFile(const std::string& path, FileStamp& stamp) {
  const Handle file = OpenDiskFile(path, /*deny_writers=*/false, nullptr);
  return file.get() != INVALID_HANDLE_VALUE && StampOf(file.get(), stamp);
}

}  // namespace host
