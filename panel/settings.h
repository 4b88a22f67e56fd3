#pragma once
// The panel's settings file: the servers it watches. JSON:
//
//   {"poll_seconds": 3,
//    "servers": [
//      {"name": "island", "host": "127.0.0.1", "port": 27020, "password_env": "ISLAND_RCON"},
//      {"name": "scorched", "host": "10.0.0.5", "port": 27020, "password_file": "scorched.pass"}]}
//
// A password is never in the file itself: it comes from the environment variable `password_env`
// names, or from the first line of the file `password_file` names (relative to the settings file's
// folder). Any fault makes the file unusable, with a message that names the setting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace panel {

struct ServerSettings {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string password;
};

struct Settings {
  std::chrono::milliseconds poll{3'000};
  std::vector<ServerSettings> servers;
};

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the settings reach the environment and files: the system's, or a test's.
struct SettingsSources {
  std::function<std::optional<std::string>(const std::string& name)> environment;
  std::function<std::optional<std::string>(const std::string& path)> file;
};
SettingsSources SystemSources();

// The settings in `text`, the file at `path`; throws SettingsError: "SETTING: what is wrong", e.g.
// `servers[1].port: must be a whole number from 1 to 65535`.
Settings ParseSettings(const std::string& text, const std::string& path,
                       const SettingsSources& sources = SystemSources());
// Reads and parses the file; throws SettingsError, the file named.
Settings ReadSettings(const std::string& path, const SettingsSources& sources = SystemSources());

}  // namespace panel
