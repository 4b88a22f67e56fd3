/*
 * Implements the file lock and the file-replace steps with Win32 calls. FileLock and TemporaryFile
 * keep the HANDLE as an integer; INVALID_HANDLE_VALUE and -1 both mark "no handle". The lock is an
 * exclusive byte-range lock on one byte, tried every 5 ms until `patience` runs out. A replacement
 * creates the temporary exclusively, writes it in chunks and flushes it, copies the old file's
 * attributes onto it, then renames it over the target: first with POSIX semantics, then with
 * MoveFileEx. The rename is retried for up to 500 ms while another program holds the target.
 */
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// The system's message for `code`; when FormatMessageA fails, `text` stays zeroed and the result
// is "error N".
std::string ErrorText(DWORD code) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message = text;
  // System messages end in a full stop and a line break; stripping them lets the message be
  // appended to other text.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

// The temporary file renamed over `path` with POSIX semantics (Windows 10 and later): a file that
// others hold open, sharing deleting, is replaced at once, and their handles keep the old file.
// False when the system does not offer it; the caller then renames the classic way.
bool RenameReplacingOpenFile(const std::string& temporary, const std::string& path) {
  // Converts through the ANSI code page; with length -1 the count includes the terminator, which
  // is then dropped.
  const auto wide = [](const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(length > 0 ? static_cast<std::size_t>(length) : 0, L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, result.data(), length);
    if (!result.empty()) result.pop_back();  // the terminator
    return result;
  };
  std::wstring target(MAX_PATH, L'\0');
  const DWORD full = GetFullPathNameW(wide(path).c_str(), MAX_PATH, target.data(), nullptr);
  // A full path of MAX_PATH or more gives false, and the caller falls back to MoveFileEx.
  if (full == 0 || full >= MAX_PATH) return false;
  target.resize(full);
  // DELETE access is what renaming through a handle needs; sharing everything keeps other open
  // handles from refusing this open.
  HANDLE file = CreateFileW(wide(temporary).c_str(), DELETE | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // FILE_RENAME_INFO as FileRenameInfoEx takes it: flags in place of ReplaceIfExists.
  struct RenameInfo {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    WCHAR name[1];
  };
  constexpr DWORD kReplaceIfExists = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  // The buffer holds the header plus the name's bytes. For a 20-character target that is
  // sizeof(RenameInfo) + 40 bytes, so the name[1] slot leaves room to spare. name_bytes gives the
  // length, so no terminator is copied.
  std::vector<unsigned char> buffer(sizeof(RenameInfo) + target.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
  info->flags = kReplaceIfExists | kPosixSemantics;
  info->root = nullptr;
  info->name_bytes = static_cast<DWORD>(target.size() * sizeof(WCHAR));
  std::memcpy(info->name, target.data(), info->name_bytes);
  const bool renamed = SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                                  static_cast<DWORD>(buffer.size())) != 0;
  // Closed whether or not the rename worked.
  CloseHandle(file);
  return renamed;
}

}  // namespace

std::optional<FileLock> FileLock::Acquire(const std::string& path,
                                          std::chrono::milliseconds patience, std::string* reason) {
  // OPEN_ALWAYS creates a missing lock file. Sharing everything means the open itself never
  // conflicts; only the byte lock excludes.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (reason != nullptr) *reason = path + ": " + ErrorText(GetLastError());
    return std::nullopt;
  }
  const auto deadline = Clock::now() + patience;
  for (;;) {
    OVERLAPPED at{};
    // A zeroed OVERLAPPED places the one-byte lock at offset 0; FAIL_IMMEDIATELY turns each call
    // into a single poll.
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return FileLock(reinterpret_cast<std::intptr_t>(file));
    }
    // Unlike the POSIX code, every failure is retried until the deadline.
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reason != nullptr) reason->clear();  // held elsewhere
  CloseHandle(file);
  return std::nullopt;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  // The moved-from lock is marked invalid so its destructor closes nothing.
  other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

FileLock::~FileLock() {
  const auto file = reinterpret_cast<HANDLE>(handle_);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);  // closing lets go of the lock
}

bool PathExists(const std::string& path) {
  // True for folders as well as files.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace replace_steps {

std::uint64_t ProcessId() noexcept { return GetCurrentProcessId(); }

bool Create(TemporaryFile& file, bool* taken, std::string* reason) {
  // Share mode 0 lets no other handle open the temporary while it is written; CREATE_NEW fails
  // with ERROR_FILE_EXISTS when the name is taken.
  HANDLE handle = CreateFileA(file.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS;
    *reason = ErrorText(error);
    return false;
  }
  file.handle = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool Write(TemporaryFile& file, std::string_view bytes, std::string* reason) {
  const auto handle = reinterpret_cast<HANDLE>(file.handle);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // WriteFile takes a DWORD count, so chunks of at most 1 GiB keep the cast exact; 3 GiB takes
    // at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 30));
    DWORD n = 0;
    // A write of zero bytes counts as failure so the loop cannot spin.
    if (!WriteFile(handle, bytes.data() + written, chunk, &n, nullptr) || n == 0) {
      *reason = ErrorText(GetLastError());
      return false;
    }
    written += n;
  }
  return true;
}

bool Flush(TemporaryFile& file, std::string* reason) {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(file.handle))) return true;
  *reason = ErrorText(GetLastError());
  return false;
}

bool Close(TemporaryFile& file, const std::string& like, std::string* /*reason*/) {
  // Closed first: while this share-nothing handle is open, the rename's own open of the temporary
  // would be refused.
  CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.handle = -1;
  // The old file's attributes (read-only aside, which would refuse the replacement).
  const DWORD attributes = GetFileAttributesA(like.c_str());
  // With no old file, the temporary keeps normal attributes; this step never reports failure.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesA(file.path.c_str(),
                       attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  return true;
}

bool Rename(const TemporaryFile& file, const std::string& path, std::string* reason) {
  // A reader that opened the file to share deleting (as this plug-in's reads do) does not stand in
  // the way; a program that holds it locked may, for a moment.
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    // POSIX semantics first; MoveFileEx is the classic fallback, replacing the target and writing
    // through.
    if (RenameReplacingOpenFile(file.path, path)) return true;
    if (MoveFileExA(file.path.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    // These errors come from another handle or lock on the file, so they are retried every 10 ms;
    // any other error fails at once.
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || Clock::now() >= deadline) {
      *reason = ErrorText(error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void FlushFolder(const std::string& /*folder*/) noexcept {
  // The rename is written through (MOVEFILE_WRITE_THROUGH, or the file system's own journal).
}

void Remove(TemporaryFile& file) noexcept {
  if (file.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.handle = -1;
  // Deletes by path; a failure is ignored.
  DeleteFileA(file.path.c_str());
}

}  // namespace replace_steps

}  // namespace host
