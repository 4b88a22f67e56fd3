#include "admission/allow_list.h"

#include <string>

#include "admission/config.h"
#include "admission/guard.h"
#include "admission/state.h"
#include "host/framework.h"
#include "host/platform.h"
#include "plugin/log.h"

namespace wardlane {

void ReloadAllowList() {
  const std::int64_t now = host::seams.now();
  const std::int32_t interval = IntervalSeconds(PluginConfig);
  NextReloadTime = now + std::int64_t{interval} * host::kTicksPerSecond;

  host::FileBytes bytes;
  {
    const std::string path = ArkApi::Tools::GetCurrentDir() + "/PlayersWardlaneList.txt";
    switch (host::seams.read_file(path, bytes)) {
      case host::ReadStatus::kRead:
        break;
      case host::ReadStatus::kCannotOpen:
        PluginLog()->info("PlayersWardlaneList.txt not found here: {} ", path);
        return;
      case host::ReadStatus::kReadError:
      case host::ReadStatus::kChanged:
        // Possibly half-written: keep the list we have and look again at the next join check.
        NextReloadTime = now;
        return;
    }
  }  // while the store is built, nothing but the file and the two lists is held
  AllowList = AllowListStore::FromFile(std::move(bytes));
}

bool OnInitWorld(UWorld* world, std::uint32_t initialization) {
  RunGuarded("world start-up", [] {
    PluginLog()->info("Loading initial list...");
    ReloadAllowList();
  });
  return GameInitWorld(world, initialization);
}

}  // namespace wardlane
