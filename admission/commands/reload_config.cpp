#include "admission/commands/commands.h"

namespace wardlane {

Reply ReloadConfigReply(AdmissionState& state, const Invocation& /*invocation*/) {
  // The list and its schedule stay as they are: a changed "Interval" first counts when the next due
  // reload schedules the one after it.
  ReadConfigFile(state);
  return {{"Reloaded config", kSuccessColor}};
}

}  // namespace wardlane
