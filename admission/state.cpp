#include "admission/state.h"

namespace wardlane {

nlohmann::json& PluginConfig() {
  static nlohmann::json config;
  return config;
}

constinit AllowListStore AllowList;
constinit std::int64_t NextReloadTime = 0;
constinit std::optional<std::int64_t> ListReadTime;
constinit RefusedRecord Refused;

constinit JoinCheckFn GameJoinCheck = nullptr;
constinit InitWorldFn GameInitWorld = nullptr;

}  // namespace wardlane
