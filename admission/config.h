#pragma once
// config.json: "<server dir>/ArkApi/Plugins/Wardlane/config.json": "Interval", and "ListFile", the
// list file's path when it is not the server folder's own.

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
  std::string list_file;        // "ListFile" as given; empty: the server folder's list
  bool operator==(const Config&) const = default;
};

// Where the list file is: "ListFile" taken from `server_dir` when it is relative, as it stands when
// it is absolute ("/...", and on Windows also "C:\...", "C:/..." and "\\server\share\..."); without
// it, "<server_dir>/PlayersWardlaneList.txt".
std::string ListFilePath(const std::string& server_dir, const std::string& list_file);

// "<server dir>/ArkApi/Plugins/Wardlane/config.json".
std::string ConfigFilePath();

// Reads the config.json at `path`. Throws std::runtime_error("Can't open config.json") when the
// file can't be opened, the JSON library's error for text that is not JSON, the library's type
// error for a document whose "Interval" can't be read, and std::runtime_error("\"ListFile\" must
// be a non-empty string") for a "ListFile" that is no string, an empty one or one with a NUL.
Config ReadConfig(const host::System& system, const std::string& path);

// "Interval" in whole seconds, kDefaultIntervalSeconds when absent. Integers keep their low 32
// bits, fractions are cut toward zero (saturating at the 32-bit range), true is 1 and false 0.
// Throws the library's type error when `config` is no object or "Interval" is not a number or
// boolean.
std::int32_t IntervalSeconds(const nlohmann::json& config);

}  // namespace wardlane
