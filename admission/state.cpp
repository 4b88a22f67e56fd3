#include "admission/state.h"

#include "admission/names.h"
#include "host/framework.h"

namespace wardlane {
namespace {

constinit AdmissionState* current = nullptr;

}  // namespace

AdmissionState::AdmissionState(const host::System& clock_and_files)
    : system(clock_and_files),
      list(clock_and_files, host::ServerDir() + "/" + kListFile, clock_and_files.Now()) {}

void ReadConfigFile(AdmissionState& state) {
  state.plugin_config = ReadConfig(state.system, ConfigFilePath());
  state.config_read_time = state.system.Now();
}

AdmissionState& CurrentState() noexcept { return *current; }

void SetCurrentState(AdmissionState* state) noexcept { current = state; }

}  // namespace wardlane
