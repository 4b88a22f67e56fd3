/*
 * Builds the plug-in's state with the list at its default path, rereads config.json and points the
 * list at the file it names, and holds the pointer that hooks and commands use.
 */
#include "admission/state.h"

#include "admission/names.h"
#include "host/framework.h"

namespace wardlane {
namespace {

constinit AdmissionState* current = nullptr;

}  // namespace

AdmissionState::AdmissionState(const host::System& clock_and_files)
    : system(clock_and_files),
      list(clock_and_files, ListFilePath(host::ServerDir(), {}), clock_and_files.Now()) {}

void ReadConfigFile(AdmissionState& state) {
  state.plugin_config = ReadConfig(state.system, ConfigFilePath());
  state.config_read_time = state.system.Now();
  std::string path = ListFilePath(host::ServerDir(), state.plugin_config.list_file);
  // Repoints only on a changed path, so rereading a config with the same list file leaves the list
  // alone.
  if (path != state.list.path()) state.list.PointAt(std::move(path));
}

AdmissionState& CurrentState() noexcept { return *current; }

void SetCurrentState(AdmissionState* state) noexcept { current = state; }

}  // namespace wardlane
