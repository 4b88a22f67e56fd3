#include <fmt/format.h>

#include "admission/commands/commands.h"

namespace wardlane {

Reply RefusedReply(AdmissionState& state, const Invocation& /*invocation*/) {
  const RefusedRecord& refused = state.refused;
  if (refused.size() == 0) return {{"nobody has been refused", kListingColor}};
  Reply lines;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const RefusedRecord::Entry& entry = refused[i];
    lines.push_back({fmt::format("{}: last refused {}, attempts: {}", entry.id,
                                 LocalMinute(entry.last), entry.attempts),
                     kListingColor});
  }
  return lines;
}

}  // namespace wardlane
