/*
 * Answers ReloadList by reading the list file at once, whatever the schedule. It replies with
 * ListSummary on success, or with why the read failed and how many entries stay in force. An
 * exception from the reload is caught and reported the same way as a failure.
 */
#include <fmt/format.h>

#include "admission/commands/commands.h"
#include "admission/guard.h"
#include "admission/list_reload.h"
#include "admission/names.h"

namespace wardlane {

Reply ReloadListReply(AdmissionState& state, const Invocation& /*invocation*/) {
  const AllowListStore& list = state.list.entries();
  // The lambda reads list.size() only when it is called, so the count comes from the entries at
  // the moment the failure is reported.
  const auto keeping = [&list] { return "; keeping " + Entries(list.size()); };
  ListReload outcome = ListReload::kRead;
  try {
    // always_read=true makes the reload read now, even when none is due.
    outcome = ReloadAllowList(state, /*always_read=*/true);
  } catch (...) {  // a list too large to hold, say
    return {{CurrentFailureText() + keeping(), kFailureColor}};
  }
  switch (outcome) {
    case ListReload::kCannotOpen:
      // A missing file names the full path, so the operator can see where it was looked for. Every
      // other open failure goes through CannotBeReadText.
      if (state.list.open_failure() == host::OpenFailure::kNotFound) {
        return {{fmt::format("{} not found here: {}{}", state.list.name(), state.list.path(),
                             keeping()),
                 kFailureColor}};
      }
      return {{CannotBeReadText(state.list, state.list.open_failure()) + keeping(), kFailureColor}};
    case ListReload::kNotReadWhole:
      return {{fmt::format("{} could not be read whole{}", state.list.name(), keeping()),
               kFailureColor}};
    case ListReload::kBeingWritten:
      return {{fmt::format("{} is being written by another program{}; try again in a moment",
                           state.list.name(), keeping()),
               kFailureColor}};
    case ListReload::kRead:
    // An unchanged file counts as success and gets the same summary as a fresh read.
    case ListReload::kUnchanged:
      break;
  }
  return {{ListSummary(list, state.list.name()), kSuccessColor}};
}

}  // namespace wardlane
