#include "admission/allow_list.h"

#include <algorithm>
#include <string>

#include "admission/config.h"
#include "admission/guard.h"
#include "admission/state.h"
#include "host/framework.h"
#include "host/platform.h"
#include "plugin/log.h"

namespace wardlane {
namespace {

// A run of reads that failed part-way or met a change while they read: the first is tried again at
// the next join check, later ones wait for the interval like any reload, and the run is reported
// once. A whole read ends the run.
struct FailedReads {
  bool retried = false;
  bool reported = false;
};
constinit FailedReads failed_reads;

// The stamp of the file the list held now was read from; that read began at ListReadTime.
constinit host::FileStamp held_stamp;

// A file changed within this time before a read may change again without its stamp moving (times
// are coarse on some file systems): it is read again rather than trusted to be unchanged.
constexpr std::int64_t kRacyTicks = 2 * host::kTicksPerSecond;

// Whether the file at `path` is the one the list held now was read from, unchanged since.
bool HeldFileUnchanged(const std::string& path) {
  if (!ListReadTime) return false;
  host::FileStamp now{};
  if (!host::LookAtFile(path, now) || now != held_stamp) return false;
  const std::int64_t last_change =
      std::max(now.modified_ns, now.changed_ns) / host::kNanosecondsPerTick;
  return *ListReadTime >= last_change + kRacyTicks;
}

}  // namespace

std::string ListFilePath() { return ArkApi::Tools::GetCurrentDir() + "/PlayersWardlaneList.txt"; }

void ReloadAllowList() { (void)ReloadListFile(/*always_read=*/false); }

ListReload ReloadListFile(bool always_read) {
  const std::int64_t now = host::seams.now();
  const std::int32_t interval = IntervalSeconds(PluginConfig());
  NextReloadTime = now + std::int64_t{interval} * host::kTicksPerSecond;

  host::FileBytes bytes;
  {
    const std::string path = ListFilePath();
    if (!always_read && HeldFileUnchanged(path)) return ListReload::kUnchanged;
    switch (host::seams.read_file(path, bytes)) {
      case host::ReadStatus::kRead:
        break;
      case host::ReadStatus::kCannotOpen:
        PluginLog()->info("PlayersWardlaneList.txt not found here: {} ", path);
        return ListReload::kCannotOpen;
      case host::ReadStatus::kReadError:
      case host::ReadStatus::kChanged:
        // Possibly half-written: keep the list we have. A writer is usually done by the next join.
        if (!failed_reads.retried) {
          failed_reads.retried = true;
          NextReloadTime = now;
        } else if (!failed_reads.reported) {
          failed_reads.reported = true;
          PluginLog()->error(
              "PlayersWardlaneList.txt could not be read whole; the previous list stays in force");
        }
        return ListReload::kNotReadWhole;
    }
  }  // while the store is built, nothing but the file and the two lists is held
  const host::FileStamp stamp = bytes.stamp;
  AllowList = AllowListStore::FromFile(std::move(bytes));
  held_stamp = stamp;
  ListReadTime = now;
  failed_reads = FailedReads{};
  return ListReload::kRead;
}

bool OnInitWorld(UWorld* world, std::uint32_t initialization) {
  RunGuarded("world start-up", [] {
    PluginLog()->info("Loading initial list...");
    ReloadAllowList();
  });
  return GameInitWorld(world, initialization);
}

}  // namespace wardlane
