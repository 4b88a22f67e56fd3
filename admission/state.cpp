#include "admission/state.h"

namespace wardlane {
namespace {

constinit AdmissionState* current = nullptr;

}  // namespace

AdmissionState& CurrentState() noexcept { return *current; }

void SetCurrentState(AdmissionState* state) noexcept { current = state; }

}  // namespace wardlane
