#include <fmt/format.h>

#include "admission/commands/commands.h"
#include "admission/list_reload.h"
#include "admission/names.h"

namespace wardlane {
namespace {

// How the last reload ended, when it took no list.
std::string LastReloadText(const AdmissionState& state) {
  if (!state.list.last_reload()) return "";
  switch (*state.list.last_reload()) {
    case ListReload::kCannotOpen:
      if (state.list.open_failure() == host::OpenFailure::kNotFound) return ", the file is gone";
      return fmt::format(", the file cannot be read here: {}",
                         host::OpenFailureText(state.list.open_failure()));
    case ListReload::kBeingWritten:
      return ", being written";
    case ListReload::kNotReadWhole:
      return ", could not be read whole";
    case ListReload::kRead:
    case ListReload::kUnchanged:
      break;
  }
  return "";
}

std::string ListLine(AdmissionState& state) {
  std::string text = "List: " + state.list.path();
  // Where a link leads, the file that is read and edited.
  const host::FilePlace place = state.system.Locate(state.list.path());
  if (!host::SamePathText(place.target, state.list.path())) text += " -> " + place.target;
  if (state.list.last_read()) {
    text += fmt::format(", {}, read {}", Entries(state.list.entries().size()),
                        LocalSecond(state.list.last_read()->time));
  } else {
    text += ", never read";
  }
  text += LastReloadText(state) + fmt::format("; next read at the first join after {}",
                                              LocalSecond(state.list.next_reload_time()));
  if (const auto& fingerprint = state.list.fingerprint()) {
    text += ", fingerprint " + FingerprintText(*fingerprint);
  }
  return text;
}

std::string IntervalLine(const AdmissionState& state) {
  if (!state.plugin_config.interval_given || !state.config_read_time) {
    return fmt::format("Interval: the default {} s: config.json has no \"Interval\"",
                       kDefaultIntervalSeconds);
  }
  return fmt::format("Interval: {} s, from config.json read {}",
                     state.plugin_config.interval_seconds, LocalSecond(*state.config_read_time));
}

}  // namespace

Reply StatusReply(AdmissionState& state, const Invocation& /*invocation*/) {
  return {
      {ListLine(state), kListingColor},
      {IntervalLine(state), kListingColor},
      {state.permissions.Available() ? "Permissions plug-in: found"
                                     : "Permissions plug-in: not found: grants are not checked",
       kListingColor},
  };
}

}  // namespace wardlane
