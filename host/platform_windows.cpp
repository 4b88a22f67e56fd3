#include <windows.h>

#include <utility>

#include "host/platform.h"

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
// may never give an end to read to. `*sharing_violation` tells whether the open failed for the
// share mode: a program holds the file open in a way that ours excludes.
Handle OpenDiskFile(const std::string& path, bool deny_writers, bool* sharing_violation) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (deny_writers ? 0 : FILE_SHARE_WRITE);
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (sharing_violation != nullptr) {
    *sharing_violation =
        file.get() == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
  }
  if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) == FILE_TYPE_DISK) return file;
  return Handle(INVALID_HANDLE_VALUE);
}

}  // namespace

ReadStatus ReadWholeFile(const std::string& path, FileBytes& out, const ReadOptions& options) {
  out = FileBytes{};
  bool sharing_violation = false;
  const Handle file = OpenDiskFile(path, options.refuse_while_written, &sharing_violation);
  if (file.get() == INVALID_HANDLE_VALUE) {
    // Denying writers: a program holds it open for writing.
    if (sharing_violation && options.refuse_while_written) return ReadStatus::kBeingWritten;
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

bool LookAtFile(const std::string& path, FileStamp& stamp) {
  const Handle file = OpenDiskFile(path, /*deny_writers=*/false, nullptr);
  return file.get() != INVALID_HANDLE_VALUE && StampOf(file.get(), stamp);
}

void* FindExportedFunction(const char* library, const char* symbol) noexcept {
  // Only a library that is already loaded: the plug-in never loads Permissions itself.
  HMODULE module = GetModuleHandleA(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, symbol));
}

}  // namespace host
