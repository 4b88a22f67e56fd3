#include "admission/state.h"

namespace wardlane {
namespace {

constinit AdmissionState* current = nullptr;

}  // namespace

void ReadConfigFile(AdmissionState& state) {
  state.plugin_config = ReadConfig(state.system, ConfigFilePath());
  state.config_read_time = state.system.Now();
}

AdmissionState& CurrentState() noexcept { return *current; }

void SetCurrentState(AdmissionState* state) noexcept { current = state; }

}  // namespace wardlane
