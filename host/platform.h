#pragma once
// The runtime pieces the plug-in touches: the system clock, reading a file, and finding a function
// that another library exports. The clock and the file read go through `seams` so tests can replace
// them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace host {

// 100-nanosecond ticks since 1970-01-01 00:00:00 UTC.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
std::int64_t SystemTicks();

struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

enum class ReadStatus {
  kRead,
  kCannotOpen,
  kReadError,  // opened, but reading failed part-way: `out` holds what was read
  kChanged,    // size or modification time differed between before and after the read
};

// Reads all of a file, opened read-only and without denying other readers or writers. Bytes are
// returned as stored; text-mode rules are applied by the caller.
ReadStatus ReadWholeFile(const std::string& path, FileBytes& out);

// The read loop of ReadWholeFile on every platform: into a buffer of exactly `expected` bytes,
// grown only if the file turns out longer, until `read_some(at, room)` gives 0 (the end) or less
// (an error, then false).
template <typename ReadSome>
bool ReadUntilEnd(FileBytes& out, std::size_t expected, ReadSome&& read_some) {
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
      out.data = std::move(bigger);
      out.size += static_cast<std::size_t>(got);
      continue;
    }
    const long long got = read_some(out.data.get() + out.size, capacity - out.size);
    if (got < 0) return false;
    if (got == 0) return true;
    out.size += static_cast<std::size_t>(got);
  }
}

struct Seams {
  std::int64_t (*now)() = &SystemTicks;
  ReadStatus (*read_file)(const std::string& path, FileBytes& out) = &ReadWholeFile;
  // Called by ReadWholeFile between its first look at the file and the read, where a writer may
  // strike; tests use it to change the file there.
  void (*between_looks)(const std::string& path) = nullptr;
};
extern Seams seams;

// A byte 0x1A ends a text file's text, as in the runtime's text mode.
std::string_view UpToEndOfText(std::string_view bytes) noexcept;

inline constexpr const char kPermissionsLibrary[] =
#if defined(_WIN32)
    "Permissions.dll";
#else
    "libPermissions.so";
#endif

// The address of `symbol` if `library` is loaded and exports it, else null.
void* FindExportedFunction(const char* library, const char* symbol) noexcept;

}  // namespace host
