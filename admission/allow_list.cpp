#include "admission/allow_list.h"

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

}  // namespace

std::string ListFilePath() { return ArkApi::Tools::GetCurrentDir() + "/PlayersWardlaneList.txt"; }

void ReloadAllowList() { (void)ReloadListFile(); }

ListReload ReloadListFile() {
  const std::int64_t now = host::seams.now();
  const std::int32_t interval = IntervalSeconds(PluginConfig());
  NextReloadTime = now + std::int64_t{interval} * host::kTicksPerSecond;

  host::FileBytes bytes;
  {
    const std::string path = ListFilePath();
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
  AllowList = AllowListStore::FromFile(std::move(bytes));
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
