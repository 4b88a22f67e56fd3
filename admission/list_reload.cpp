#include "admission/list_reload.h"

#include <algorithm>

#include <fmt/format.h>

#include "admission/guard.h"
#include "admission/log.h"
#include "admission/names.h"
#include "admission/texts.h"
#include "host/framework.h"

namespace wardlane {
namespace {

// A file changed within this time before a read may change again without its stamp moving (times
// are coarse on some file systems): it is read again rather than trusted to be unchanged.
constexpr std::int64_t kRacyTicks = 2 * host::kTicksPerSecond;

// Whether the file at `path` is the one the list held now was read from, unchanged since.
bool HeldFileUnchanged(const AdmissionState& state, const std::string& path) {
  if (!state.list_read) return false;
  host::FileStamp now{};
  if (!state.system.LookAt(path, now) || now != state.list_read->stamp) return false;
  const std::int64_t last_change =
      std::max(now.modified_ns, now.changed_ns) / host::kNanosecondsPerTick;
  return state.list_read->time >= last_change + kRacyTicks;
}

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

}  // namespace

std::string ListSummary(const AllowListStore& list) {
  std::string text = fmt::format("Loaded {} from {}", Entries(list.size()), kListFile);
  std::size_t matching_nobody = 0;
  std::uint32_t first_line = 0;
  std::string_view first_text;
  list.ForEachOther([&](std::string_view line, std::uint32_t number) {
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

const std::string& ListFilePath(AdmissionState& state) {
  if (state.list_path.empty()) state.list_path = host::ServerDir() + "/" + kListFile;
  return state.list_path;
}

void ScheduleNextReload(AdmissionState& state, std::int64_t now) {
  state.next_reload_time =
      now + std::int64_t{state.plugin_config.interval_seconds} * host::kTicksPerSecond;
}

void TakeList(AdmissionState& state, host::FileBytes file, std::int64_t now) {
  const host::FileStamp stamp = file.stamp;
  state.allow_list = AllowListStore::FromFile(std::move(file));
  state.list_read = AdmissionState::ListRead{now, stamp};
  state.last_reload = ListReload::kRead;
  state.failed_reads = AdmissionState::FailedReads{};
}

namespace {

ListReload Reload(AdmissionState& state, bool always_read) {
  const std::int64_t now = state.system.Now();
  ScheduleNextReload(state, now);
  const std::string& path = ListFilePath(state);
  host::FileBytes bytes;
  if (!always_read && HeldFileUnchanged(state, path)) return ListReload::kUnchanged;
  const host::ReadStatus status = state.system.ReadFile(path, bytes, /*refuse_while_written=*/true);
  switch (status) {
    case host::ReadStatus::kRead:
      break;
    case host::ReadStatus::kCannotOpen:
      state.list_open_failure = bytes.open_failure;
      PluginLog()->info("{} not found here: {} ", kListFile, path);
      return ListReload::kCannotOpen;
    case host::ReadStatus::kReadError:
    case host::ReadStatus::kChanged:
    case host::ReadStatus::kBeingWritten:
      // Possibly half-written: keep the list we have. A writer is usually done by the next join.
      if (!state.failed_reads.retried) {
        state.failed_reads.retried = true;
        state.next_reload_time = now;
      } else if (!state.failed_reads.reported) {
        state.failed_reads.reported = true;
        PluginLog()->error("{} could not be read whole; the previous list stays in force",
                           kListFile);
      }
      return status == host::ReadStatus::kBeingWritten ? ListReload::kBeingWritten
                                                       : ListReload::kNotReadWhole;
  }
  TakeList(state, std::move(bytes), now);
  LogVerbatim(spdlog::level::info, ListSummary(state.allow_list));
  return ListReload::kRead;
}

}  // namespace

ListReload ReloadAllowList(AdmissionState& state, bool always_read) {
  // A list that cannot be built (too large to hold, say) was not taken whole either.
  state.last_reload = ListReload::kNotReadWhole;
  const ListReload outcome = Reload(state, always_read);
  state.last_reload = outcome;
  return outcome;
}

void ReloadIfDue(AdmissionState& state, std::int64_t now) noexcept {
  RunGuarded("list reload", [&state, now] {
    if (now >= state.next_reload_time) ReloadAllowList(state);
  });
}

bool OnInitWorld(UWorld* world, std::uint32_t initialization) {
  AdmissionState& state = CurrentState();
  RunGuarded("world start-up", [&state] {
    PluginLog()->info("Loading initial list...");
    ReloadAllowList(state);
  });
  return state.game_init_world(world, initialization);
}

}  // namespace wardlane
