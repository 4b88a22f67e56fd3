#include "admission/commands/commands.h"

namespace wardlane {

Reply ReloadConfigReply(AdmissionState& state, const Invocation& /*invocation*/) {
  // The list in force and its schedule stay as they are: a changed "Interval" first counts when the
  // next due reload schedules the one after it, and a changed "ListFile" is read at the next due
  // reload.
  ReadConfigFile(state);
  return {{"Reloaded config", kSuccessColor}};
}

}  // namespace wardlane
