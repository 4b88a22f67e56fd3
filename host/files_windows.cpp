#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrorText(DWORD code) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

bool Allowed(const ReplaceHooks& hooks, ReplaceStep step) {
  return !hooks.step_allowed || hooks.step_allowed(step);
}

std::int64_t Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The temporary file renamed over `path` with POSIX semantics (Windows 10 and later): a file that
// others hold open, sharing deleting, is replaced at once, and their handles keep the old file.
// False when the system does not offer it; the caller then renames the classic way.
bool RenameReplacingOpenFile(const std::string& temporary, const std::string& path) {
  const auto wide = [](const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(length > 0 ? static_cast<std::size_t>(length) : 0, L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, result.data(), length);
    if (!result.empty()) result.pop_back();  // the terminator
    return result;
  };
  std::wstring target(MAX_PATH, L'\0');
  const DWORD full = GetFullPathNameW(wide(path).c_str(), MAX_PATH, target.data(), nullptr);
  if (full == 0 || full >= MAX_PATH) return false;
  target.resize(full);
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
  std::vector<unsigned char> buffer(sizeof(RenameInfo) + target.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
  info->flags = kReplaceIfExists | kPosixSemantics;
  info->root = nullptr;
  info->name_bytes = static_cast<DWORD>(target.size() * sizeof(WCHAR));
  std::memcpy(info->name, target.data(), info->name_bytes);
  const bool renamed = SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                                  static_cast<DWORD>(buffer.size())) != 0;
  CloseHandle(file);
  return renamed;
}

}  // namespace

std::optional<FileLock> FileLock::Acquire(const std::string& path,
                                          std::chrono::milliseconds patience, std::string* reason) {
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
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return FileLock(reinterpret_cast<std::intptr_t>(file));
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reason != nullptr) reason->clear();  // held elsewhere
  CloseHandle(file);
  return std::nullopt;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

FileLock::~FileLock() {
  const auto file = reinterpret_cast<HANDLE>(handle_);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);  // closing lets go of the lock
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

ReplaceOutcome ReplaceFileWhole(const std::string& path, std::string_view bytes,
                                const ReplaceHooks& hooks) {
  ReplaceOutcome outcome;
  const auto slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto fail = [&](const std::string& reason) {
    outcome.status = ReplaceOutcome::Status::kFailed;
    outcome.reason = reason;
    return outcome;
  };
  if (!Allowed(hooks, ReplaceStep::kCreate)) return fail("cannot create a temporary file");
  // A name taken (a leftover, say) makes it take the next.
  static std::atomic<std::uint64_t> counter{0};
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD create_error = ERROR_FILE_EXISTS;
  for (int tries = 0; file == INVALID_HANDLE_VALUE && create_error == ERROR_FILE_EXISTS &&
                      tries < kTemporaryNameTries;
       ++tries) {
    temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                TemporaryFileName(name, GetCurrentProcessId(), counter++);
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) create_error = GetLastError();
  }
  if (file == INVALID_HANDLE_VALUE) {
    return fail("cannot create a temporary file in " + folder + ": " + ErrorText(create_error));
  }
  bool closed = false;
  const auto close = [&] {
    if (!closed) CloseHandle(file);
    closed = true;
  };
  const auto give_up = [&](const std::string& reason) {
    close();
    DeleteFileA(temporary.c_str());
    return fail(reason);
  };

  const bool write_allowed = Allowed(hooks, ReplaceStep::kWrite);
  const std::size_t to_write = write_allowed ? bytes.size() : bytes.size() / 2;
  std::size_t written = 0;
  while (written < to_write) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(to_write - written, 1 << 30));
    DWORD n = 0;
    if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr) || n == 0) {
      return give_up("cannot write: " + ErrorText(GetLastError()));
    }
    written += n;
  }
  if (!write_allowed) return give_up("cannot write: a short write");
  const auto flush_start = Clock::now();
  if (!Allowed(hooks, ReplaceStep::kFlush)) return give_up("cannot flush to the disk");
  if (!FlushFileBuffers(file)) {
    return give_up("cannot flush to the disk: " + ErrorText(GetLastError()));
  }
  outcome.flush_ns += Since(flush_start);
  close();
  // The old file's attributes (read-only aside, which would refuse the replacement).
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesA(temporary.c_str(),
                       attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }

  if (hooks.before_rename && !hooks.before_rename()) {
    DeleteFileA(temporary.c_str());
    outcome.status = ReplaceOutcome::Status::kCancelled;
    return outcome;
  }
  if (!Allowed(hooks, ReplaceStep::kRename)) return give_up("cannot rename over the file");
  // A reader that opened the file to share deleting (as this plug-in's reads do) does not stand in
  // the way; a program that holds it locked may, for a moment.
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    if (RenameReplacingOpenFile(temporary, path)) break;
    if (MoveFileExA(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD error = GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || Clock::now() >= deadline) {
      return give_up("cannot rename over the file: " + ErrorText(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LookAtFile(path, outcome.stamp);
  outcome.status = ReplaceOutcome::Status::kReplaced;
  return outcome;
}

}  // namespace host
