#include <windows.h>

#include "host/platform.h"

namespace host {
namespace {

struct Stamp {
  ULONGLONG size;
  FILETIME written;
  bool operator==(const Stamp& o) const {
    return size == o.size && written.dwLowDateTime == o.written.dwLowDateTime &&
           written.dwHighDateTime == o.written.dwHighDateTime;
  }
};

bool StampOf(HANDLE file, Stamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  stamp.size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.written = info.ftLastWriteTime;
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

ReadStatus ReadWholeFile(const std::string& path, FileBytes& out) {
  out = FileBytes{};
  // Read-only, denying nobody: an editor may hold the file open for writing, and a writer may
  // replace or delete it while we read.
  Handle file(CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return ReadStatus::kCannotOpen;
  // Only a disk file has an end to read to; a pipe or a device may never give one.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return ReadStatus::kCannotOpen;
  Stamp before{};
  if (!StampOf(file.get(), before)) return ReadStatus::kReadError;
  return ReadBetweenLooks(
      path, before, [&file](Stamp& stamp) { return StampOf(file.get(), stamp); },
      [&file](char* at, std::size_t room) -> long long {
        DWORD got = 0;
        if (!ReadFile(file.get(), at, static_cast<DWORD>(room), &got, nullptr)) return -1;
        return got;
      },
      out);
}

void* FindExportedFunction(const char* library, const char* symbol) noexcept {
  // Only a library that is already loaded: the plug-in never loads Permissions itself.
  HMODULE module = GetModuleHandleA(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, symbol));
}

}  // namespace host
