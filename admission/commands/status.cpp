#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "admission/commands/commands.h"
#include "admission/list_reload.h"
#include "admission/names.h"

namespace wardlane {
namespace {

// How the last reload ended, when it took no list, once for machines and once for people.
struct ListCondition {
  const char* state = "in force";     // "in force", "gone", "being written" or "unreadable"
  std::optional<std::string> reason;  // why it is unreadable
  std::string words;  // after the list's facts in Status: ", the file is gone"; "" in force
};

ListCondition ConditionOf(const AdmissionState& state) {
  if (!state.list.last_reload()) return {};
  switch (*state.list.last_reload()) {
    case ListReload::kCannotOpen: {
      if (state.list.open_failure() == host::OpenFailure::kNotFound) {
        return {"gone", std::nullopt, ", the file is gone"};
      }
      const std::string reason = host::OpenFailureText(state.list.open_failure());
      return {"unreadable", reason, ", the file cannot be read here: " + reason};
    }
    case ListReload::kBeingWritten:
      return {"being written", std::nullopt, ", being written"};
    case ListReload::kNotReadWhole:
      return {"unreadable", "could not be read whole", ", could not be read whole"};
    case ListReload::kRead:
    case ListReload::kUnchanged:
      break;
  }
  return {};
}

// The file a link leads to, when the list's path is one (or has them among its folders).
std::optional<std::string> LinkTarget(const AdmissionState& state) {
  const host::FilePlace place = state.system.Locate(state.list.path());
  if (host::SamePathText(place.target, state.list.path())) return std::nullopt;
  return place.target;
}

std::string ListLine(AdmissionState& state) {
  std::string text = "List: " + state.list.path();
  // Where a link leads, the file that is read and edited.
  if (const auto target = LinkTarget(state)) text += " -> " + *target;
  if (state.list.last_read()) {
    text += fmt::format(", {}, read {}", Entries(state.list.entries().size()),
                        LocalSecond(state.list.last_read()->time));
  } else {
    text += ", never read";
  }
  text += ConditionOf(state).words + fmt::format("; next read at the first join after {}",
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

// The whole status as one line of JSON; times in UTC, null for what does not exist yet. Text from
// the system (a path) that is not UTF-8 is written with replacement characters.
std::string StatusJson(const AdmissionState& state) {
  using Json = nlohmann::ordered_json;
  const auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  const ListCondition condition = ConditionOf(state);
  const auto& last_read = state.list.last_read();
  const auto& fingerprint = state.list.fingerprint();
  const bool from_config = state.plugin_config.interval_given && state.config_read_time;
  const Json status = {
      {"list",
       {{"path", state.list.path()},
        {"target", or_null(LinkTarget(state))},
        {"entries", state.list.entries().size()},
        {"read", last_read ? Json(UtcTime(last_read->time)) : Json(nullptr)},
        {"next_read", UtcTime(state.list.next_reload_time())},
        {"state", condition.state},
        {"reason", or_null(condition.reason)},
        {"fingerprint", fingerprint ? Json(FingerprintText(*fingerprint)) : Json(nullptr)}}},
      {"interval",
       {{"seconds", from_config ? state.plugin_config.interval_seconds : kDefaultIntervalSeconds},
        {"from", from_config ? "config.json" : "default"}}},
      {"permissions", state.permissions.Available() ? "found" : "not found"},
  };
  return status.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Reply StatusReply(AdmissionState& state, const Invocation& invocation) {
  if (auto answer = JsonAnswer(invocation, [&] { return StatusJson(state); })) return *answer;
  return {
      {ListLine(state), kListingColor},
      {IntervalLine(state), kListingColor},
      {state.permissions.Available() ? "Permissions plug-in: found"
                                     : "Permissions plug-in: not found: grants are not checked",
       kListingColor},
  };
}

}  // namespace wardlane
