/*
 * Holds the list in force and decides when it is read again. ReadFile moves the next reload time
 * forward and skips the read when the stamp matches and the last read came well after the last
 * change. Otherwise it reads the file, feeding each piece to text notes and a running fingerprint,
 * and Take builds the store and records the read. A failed read keeps the previous list, retries
 * once at once and reports once. TakeEdited installs bytes an edit read or wrote.
 */
#include "admission/list_in_force.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

// xxHash compiled in, inline: one hash function, no library to load beside the plug-in.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "admission/guard.h"
#include "admission/log.h"
#include "admission/names.h"
#include "admission/texts.h"

namespace wardlane {
namespace {

// A file changed within this time before a read may change again without its stamp moving (times
// are coarse on some file systems): it is read again rather than trusted to be unchanged.
constexpr std::int64_t kRacyTicks = 2 * host::kTicksPerSecond;

// These texts are appended to the summary line, hence their leading semicolons.
std::string ListHint(AllowListStore::Hint hint) {
  switch (hint) {
    case AllowListStore::Hint::kUtf16:
      return "; the file is saved as UTF-16: save it as UTF-8 or ANSI";
    case AllowListStore::Hint::kCarriageReturns:
      return "; its lines end in carriage returns only";
    case AllowListStore::Hint::kByteOrderMark:
      return "; it starts with a byte-order mark, which becomes part of line 1";
    case AllowListStore::Hint::kNone:
      break;
  }
  return "";
}

// The fingerprint of a file read piece by piece.
class Fingerprinter {
 public:
  // The state must be reset before the first update. Streaming XXH3 with the default seed gives
  // the same value as the one-shot call in ListFingerprint, so a fingerprint taken piece by piece
  // equals one taken over the whole file.
  Fingerprinter() noexcept { XXH3_64bits_reset(&state_); }
  void Add(std::string_view piece) noexcept {
    XXH3_64bits_update(&state_, piece.data(), piece.size());
  }
  std::uint64_t Finish() const noexcept { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};

}  // namespace

std::string CannotBeReadText(const ListInForce& list, host::OpenFailure why) {
  return fmt::format("{} cannot be read here: {}: {}", list.name(), list.path(),
                     host::OpenFailureText(why));
}

std::uint64_t ListFingerprint(std::string_view bytes) noexcept {
  return XXH3_64bits(bytes.data(), bytes.size());
}

std::string FingerprintText(std::uint64_t fingerprint) {
  return fmt::format("{:016x}", fingerprint);
}

std::string ListSummary(const AllowListStore& list, std::string_view name) {
  std::string text = fmt::format("Loaded {} from {}", Entries(list.size()), name);
  std::size_t matching_nobody = 0;
  std::uint32_t first_line = 0;
  std::string_view first_text;
  list.ForEachOther([&](std::string_view line, std::uint32_t number) {
    // Empty lines are entries, but they are left out of the count of lines matching nobody.
    if (line.empty()) return;
    ++matching_nobody;
    if (first_line == 0 || number < first_line) {
      first_line = number;
      first_text = line;
    }
  });
  if (matching_nobody != 0) {
    text += fmt::format("; {} {} no player (first: line {}, \"{}\")", matching_nobody,
                        matching_nobody == 1 ? "matches" : "match", first_line, Quoted(first_text));
  }
  return text + ListHint(list.hint());
}

ListInForce::ListInForce(const host::System& system, std::string path,
                         std::int64_t first_reload_time)
    : system_(system), path_(std::move(path)), next_reload_time_(first_reload_time) {}

std::string_view ListInForce::name() const noexcept {
  const auto slash = path_.find_last_of(host::kPathSeparators);
  // With no separator, npos leads to offset 0 and the whole path is the name.
  return std::string_view(path_).substr(slash == std::string::npos ? 0 : slash + 1);
}

void ListInForce::PointAt(std::string path) { path_ = std::move(path); }

void ListInForce::Schedule(std::int32_t interval_seconds, std::int64_t now) noexcept {
  // The interval is widened to 64 bits before multiplying, so a large interval cannot overflow
  // 32-bit arithmetic.
  next_reload_time_ = now + std::int64_t{interval_seconds} * host::kTicksPerSecond;
}

void ListInForce::Take(host::FileBytes file, std::int64_t now, std::optional<TextNotes> notes,
                       std::optional<std::uint64_t> fingerprint) {
  // The stamp is kept before the bytes are moved into the store.
  const host::FileStamp stamp = file.stamp;
  // Before the bytes serve the build as scratch space.
  if (!fingerprint) fingerprint = ListFingerprint(file.view());
  entries_ = AllowListStore::FromFile(std::move(file.data), file.size, notes);
  // The read's time and stamp let HeldFileUnchanged skip a later read of the same file.
  last_read_ = Read{now, stamp};
  fingerprint_ = fingerprint;
  last_reload_ = ListReload::kRead;
  // A successful read clears both flags, so a later failure retries and reports again.
  failed_reads_ = FailedReads{};
}

// Take always sets fingerprint_ before this runs, so it is dereferenced without a check; call this
// only after a Take.
void ListInForce::LogTaken() const {
  LogVerbatim(spdlog::level::info, ListSummary(entries_, name()) + " (fingerprint " +
                                       FingerprintText(*fingerprint_) + ")");
}

bool ListInForce::HeldFileUnchanged() const {
  if (!last_read_) return false;
  host::FileStamp now{};
  if (!system_.LookAt(path_, now) || now != last_read_->stamp) return false;
  // A file last changed at tick T counts as settled only if the last read came at T + kRacyTicks
  // or later. A read inside that window could have missed a write in the same coarse time step.
  const std::int64_t last_change =
      std::max(now.modified_ns, now.changed_ns) / host::kNanosecondsPerTick;
  return last_read_->time >= last_change + kRacyTicks;
}

ListReload ListInForce::ReadFile(std::int32_t interval_seconds, bool always_read) {
  const std::int64_t now = system_.Now();
  // Scheduling happens before anything can fail, so an unchanged or unreadable file waits the full
  // interval, except where a failed read sets the time back to now.
  Schedule(interval_seconds, now);
  if (!always_read && HeldFileUnchanged()) return ListReload::kUnchanged;
  host::FileBytes bytes;
  // The text's notes and fingerprint are taken as the file comes in, unless the system read it
  // some other way. One reference captured: the callback then needs no heap of its own.
  struct Reading {
    TextNotes notes;
    Fingerprinter fingerprint;
    std::size_t noted = 0;
  } reading;
  host::ReadOptions options{.refuse_while_written = true};
  options.on_piece = [&reading](std::string_view piece) {
    reading.notes.Add(piece);
    reading.fingerprint.Add(piece);
    reading.noted += piece.size();
  };
  const host::ReadStatus status = system_.ReadFile(path_, bytes, options);
  switch (status) {
    case host::ReadStatus::kRead:
      break;
    case host::ReadStatus::kCannotOpen:
      open_failure_ = bytes.open_failure;
      PluginLog()->info("{} not found here: {} ", name(), path_);
      return ListReload::kCannotOpen;
    case host::ReadStatus::kReadError:
    case host::ReadStatus::kChanged:
    case host::ReadStatus::kBeingWritten:
      // Possibly half-written: keep the list we have. A writer is usually done by the next join.
      if (!failed_reads_.retried) {
        // On the first failure the reload is due at once, so the next check reads again. Later
        // failures log once, until a read succeeds.
        failed_reads_.retried = true;
        next_reload_time_ = now;
      } else if (!failed_reads_.reported) {
        failed_reads_.reported = true;
        PluginLog()->error("{} could not be read whole; the previous list stays in force", name());
      }
      return status == host::ReadStatus::kBeingWritten ? ListReload::kBeingWritten
                                                       : ListReload::kNotReadWhole;
  }
  // If the callback saw fewer bytes than the file holds, notes and fingerprint are dropped and
  // Take computes them from the whole bytes.
  const bool whole = reading.noted == bytes.size;
  Take(std::move(bytes), now, whole ? std::optional(reading.notes) : std::nullopt,
       whole ? std::optional(reading.fingerprint.Finish()) : std::nullopt);
  LogTaken();
  return ListReload::kRead;
}

ListReload ListInForce::Reload(std::int32_t interval_seconds, bool always_read) {
  // A list that cannot be built (too large to hold, say) was not taken whole either.
  last_reload_ = ListReload::kNotReadWhole;
  // If ReadFile throws, last_reload_ keeps the kNotReadWhole set above. Otherwise the returned
  // outcome replaces the kRead that Take set.
  const ListReload outcome = ReadFile(interval_seconds, always_read);
  last_reload_ = outcome;
  return outcome;
}

void ListInForce::ReloadIfDue(std::int32_t interval_seconds, std::int64_t now) noexcept {
  RunGuarded("list reload", [&] {
    if (ReloadDue(now)) Reload(interval_seconds);
  });
}

bool ListInForce::TakeEdited(host::FileBytes file, std::int32_t interval_seconds,
                             bool log_summary) noexcept {
  const std::int64_t now = system_.Now();
  // The schedule is set before the take, so a failed take can still move the reload back to now.
  Schedule(interval_seconds, now);
  try {
    // No notes or fingerprint are passed here, so Take fingerprints the whole bytes before they go
    // to the build.
    Take(std::move(file), now);
  } catch (...) {
    ReportFailure("taking the edited list", CurrentFailureText());
    // A throw leaves the previous list and its read record in place, and the next reload check
    // reads the file again.
    next_reload_time_ = now;
    return false;
  }
  // Logging is guarded on its own, so a failed summary does not turn a taken list into a false
  // result.
  if (log_summary) {
    RunGuarded("taking the edited list", [this] { LogTaken(); });
  }
  return true;
}

}  // namespace wardlane
