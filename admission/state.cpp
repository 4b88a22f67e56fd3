#include "admission/state.h"

#include "host/platform.h"

namespace wardlane {

// Constructed before any other static object of the library, so that they exist when the load
// notification runs start-up, whatever order the objects were linked in.
__attribute__((init_priority(101))) nlohmann::json PluginConfig;
__attribute__((init_priority(101))) AllowListStore AllowList;
std::int64_t NextReloadTime = 0;

namespace {
// A reload is due at once: the load time.
struct SetLoadTime {
  SetLoadTime() { NextReloadTime = host::seams.now(); }
};
__attribute__((init_priority(101))) SetLoadTime set_load_time;
}  // namespace

JoinCheckFn GameJoinCheck = nullptr;
InitWorldFn GameInitWorld = nullptr;

}  // namespace wardlane
