#pragma once
// What the plug-in asks of the system it runs on: the clock and the files. The plug-in's state
// holds one; tests give it one of their own that overrides what they need to control or to fail.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/files.h"

namespace host {

class System {
 public:
  virtual ~System() = default;
  virtual std::int64_t Now() const { return SystemTicks(); }
  virtual ReadStatus ReadFile(const std::string& path, FileBytes& out,
                              const ReadOptions& options) const {
    return ReadWholeFile(path, out, options);
  }
  virtual bool LookAt(const std::string& path, FileStamp& stamp) const {
    return LookAtFile(path, stamp);
  }
  virtual FilePlace Locate(const std::string& path) const { return LocateFile(path); }
  virtual std::optional<FileLock> Lock(const std::string& path, std::chrono::milliseconds patience,
                                       std::string* reason) const {
    return FileLock::Acquire(path, patience, reason);
  }
  // The replacement of files.h's ReplaceFileWhole, made of the steps below.
  virtual ReplaceOutcome ReplaceWhole(const std::string& path, std::string_view bytes,
                                      const ReplaceHooks& hooks) const;
  // A replacement's steps (files.h, replace_steps), one at a time, for tests to fail one.
  virtual bool CreateTemporary(TemporaryFile& file, bool* taken, std::string* reason) const {
    return replace_steps::Create(file, taken, reason);
  }
  virtual bool WriteTemporary(TemporaryFile& file, std::string_view bytes,
                              std::string* reason) const {
    return replace_steps::Write(file, bytes, reason);
  }
  virtual bool FlushTemporary(TemporaryFile& file, std::string* reason) const {
    return replace_steps::Flush(file, reason);
  }
  virtual bool RenameTemporary(const TemporaryFile& file, const std::string& path,
                               std::string* reason) const {
    return replace_steps::Rename(file, path, reason);
  }
  virtual std::size_t RemoveLeftovers(const std::string& path) const {
    return RemoveLeftoverTemporaries(path);
  }
};

// The system itself.
const System& RealSystem() noexcept;

}  // namespace host
