#pragma once
// config.json: "<server dir>/ArkApi/Plugins/Wardlane/config.json", one setting, "Interval".

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "host/system.h"

namespace wardlane {

inline constexpr std::int32_t kDefaultIntervalSeconds = 60;

// config.json as read and converted: what the plug-in runs with.
struct Config {
  std::int32_t interval_seconds = kDefaultIntervalSeconds;  // "Interval"
  bool interval_given = false;  // false: the file has no "Interval", and the default holds
  bool operator==(const Config&) const = default;
};

// "<server dir>/ArkApi/Plugins/Wardlane/config.json".
std::string ConfigFilePath();

// Reads the config.json at `path`. Throws std::runtime_error("Can't open config.json") when the
// file can't be opened, the JSON library's error for text that is not JSON, and the library's type
// error for a document whose "Interval" can't be read.
Config ReadConfig(const host::System& system, const std::string& path);

// "Interval" in whole seconds, kDefaultIntervalSeconds when absent. Integers keep their low 32
// bits, fractions are cut toward zero (saturating at the 32-bit range), true is 1 and false 0.
// Throws the library's type error when `config` is no object or "Interval" is not a number or
// boolean.
std::int32_t IntervalSeconds(const nlohmann::json& config);

}  // namespace wardlane
