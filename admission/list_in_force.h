#pragma once
// The list in force: the entries of the list file as last taken, where the file is, the read they
// came from, when the file is read again, and how the last reload ended. This class is their one
// owner: every change to them is one of its operations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "admission/list/allow_list.h"
#include "host/files.h"
#include "host/system.h"

namespace wardlane {

// What a reload came to.
enum class ListReload {
  kRead,          // the file was read into the list
  kUnchanged,     // the file is the one the list was read from: not read again
  kCannotOpen,    // no such regular file: logged, the list kept
  kNotReadWhole,  // failed part-way or changed while read: the list kept
  kBeingWritten,  // a program holds the file open for writing: not read, the list kept
};

class ListInForce {
 public:
  // The read that the list held now came from: when it began, and the file's stamp then.
  struct Read {
    std::int64_t time = 0;
    host::FileStamp stamp;
  };

  // The list file at `path`, read through `system`; nothing is in force yet, and the first reload
  // is due at `first_reload_time` (tick time).
  ListInForce(const host::System& system, std::string path, std::int64_t first_reload_time);
  ListInForce(const ListInForce&) = delete;
  ListInForce& operator=(const ListInForce&) = delete;

  const AllowListStore& entries() const noexcept { return entries_; }
  const std::string& path() const noexcept { return path_; }
  // The file's name, as replies and log lines name the list.
  std::string_view name() const noexcept;
  // The list file is at `path` from now on: the next reload reads it, and until a read of it
  // succeeds the list in force stays.
  void PointAt(std::string path);
  // Tick time at or after which the file is read again.
  std::int64_t next_reload_time() const noexcept { return next_reload_time_; }
  bool ReloadDue(std::int64_t now) const noexcept { return now >= next_reload_time_; }
  const std::optional<Read>& last_read() const noexcept { return last_read_; }
  // How the latest reload ended, and why the file could not be opened when it could not.
  const std::optional<ListReload>& last_reload() const noexcept { return last_reload_; }
  host::OpenFailure open_failure() const noexcept { return open_failure_; }
  // The fingerprint of the file's bytes as the list in force was read from them (ListFingerprint),
  // once a list has been read.
  const std::optional<std::uint64_t>& fingerprint() const noexcept { return fingerprint_; }

  // Schedules the next reload `interval_seconds` from now, then reads the file into the list in
  // force, unless `always_read` is false and it is the file the list held now was read from,
  // unchanged (identity and stamp as then, and that read began at least 2 seconds after the file
  // last changed). A file that can't be opened (or is no regular file) is logged and the list kept;
  // a file that a program holds open for writing, or that fails or changes while it is read, is not
  // taken either: the first such read of a run is tried again at the next join check, and a second
  // one is logged once and waits for the interval. Nothing waits or sleeps. Throws when the list
  // cannot be built (too large to hold, say), and keeps the list in force.
  ListReload Reload(std::int32_t interval_seconds, bool always_read = false);

  // What the join check does first: Reload when one is due at `now`; a failure is logged.
  void ReloadIfDue(std::int32_t interval_seconds, std::int64_t now) noexcept;

  // The file's bytes as an edit just read or wrote them (`file.stamp` the file's stamp then), made
  // the list in force as a reload that reads them makes it, the next reload `interval_seconds` from
  // now; with `log_summary`, logged as a reload logs a list. False, with the failure logged and the
  // next reload due at once, when they cannot be built into a list.
  bool TakeEdited(host::FileBytes file, std::int32_t interval_seconds, bool log_summary) noexcept;

  // The next reload at `time` (tick time) instead.
  void ScheduleReloadAt(std::int64_t time) noexcept { next_reload_time_ = time; }

 private:
  ListReload ReadFile(std::int32_t interval_seconds, bool always_read);
  bool HeldFileUnchanged() const;
  // The log line of a list taken: its summary and fingerprint.
  void LogTaken() const;
  void Schedule(std::int32_t interval_seconds, std::int64_t now) noexcept;
  void Take(host::FileBytes file, std::int64_t now, std::optional<TextNotes> notes = std::nullopt,
            std::optional<std::uint64_t> fingerprint = std::nullopt);

  const host::System& system_;
  std::string path_;
  AllowListStore entries_;
  std::int64_t next_reload_time_;
  std::optional<Read> last_read_;
  std::optional<ListReload> last_reload_;
  host::OpenFailure open_failure_ = host::OpenFailure::kNone;
  std::optional<std::uint64_t> fingerprint_;
  // A run of reads that failed part-way or met a change while they read: the first is tried again
  // at the next join check, later ones wait for the interval like any reload, and the run is
  // reported once. A whole read ends the run.
  struct FailedReads {
    bool retried = false;
    bool reported = false;
  };
  FailedReads failed_reads_;
};

// What a list holds, as the log line of each list taken and Wardlane.ReloadList say it:
// "Loaded N entries from NAME" (the list file's name), then "; K match no player (first: line L,
// "TEXT")" for the entries that can match no player (the empty one left out: it harms no one), and
// a hint at what the file's bytes suggest (UTF-16, carriage returns only, a byte-order mark).
std::string ListSummary(const AllowListStore& list, std::string_view name);

// "NAME cannot be read here: PATH: REASON", for a list file that is there but cannot be opened for
// `why` (Wardlane.ReloadList and the edits say it alike).
std::string CannotBeReadText(const ListInForce& list, host::OpenFailure why);

// A list file's fingerprint: the XXH3 64-bit hash (seed 0) of its bytes, the same for the same
// bytes on every server; and its text, 16 hex digits as `xxhsum -H3` prints it.
std::uint64_t ListFingerprint(std::string_view bytes) noexcept;
std::string FingerprintText(std::uint64_t fingerprint);

}  // namespace wardlane
