#pragma once
// config.json: "<server dir>/ArkApi/Plugins/Wardlane/config.json", one setting, "Interval".

#include <cstdint>

#include <nlohmann/json.hpp>

namespace wardlane {

inline constexpr std::int32_t kDefaultIntervalSeconds = 60;

// Reads config.json into PluginConfig. Throws std::runtime_error("Can't open config.json") when the
// file can't be opened, the JSON library's error for text that is not JSON, and the library's type
// error for a document whose "Interval" can't be read. A failed read leaves PluginConfig as it was.
void ReadConfig();

// "Interval" in whole seconds, kDefaultIntervalSeconds when absent. Integers keep their low 32
// bits, fractions are cut toward zero (saturating at the 32-bit range), true is 1 and false 0.
// Throws the library's type error when `config` is no object or "Interval" is not a number or
// boolean.
std::int32_t IntervalSeconds(const nlohmann::json& config);

}  // namespace wardlane
