#include "admission/decision.h"

#include "admission/guard.h"
#include "admission/log.h"
#include "admission/names.h"
#include "host/game.h"

namespace wardlane {
namespace {

bool Granted(AdmissionState& state, host::Grant grant, bool* unchecked) {
  if (grant != host::Grant::kUnavailable) {
    state.permissions_absence_reported = false;  // here now: a later absence is news again
    return grant == host::Grant::kYes;
  }
  if (unchecked != nullptr) *unchecked = true;
  if (!state.permissions_absence_reported) {
    state.permissions_absence_reported = true;
    LogVerbatim(spdlog::level::err,
                "Permissions plug-in not found: permission grants are not checked");
  }
  return false;
}

// Each query's strings live for that query only.
bool GroupHoldsPermission(AdmissionState& state, bool* unchecked) {
  const FString group = host::FStringFromNarrow(kGuestGroup);
  const FString permission = host::FStringFromNarrow(kAllowPermission);
  return Granted(state, state.permissions.AskGroup(group, permission), unchecked);
}

bool PlayerHoldsPermission(AdmissionState& state, std::uint64_t id, bool* unchecked) {
  const FString permission = host::FStringFromNarrow(kAllowPermission);
  return Granted(state, state.permissions.AskPlayer(id, permission), unchecked);
}

}  // namespace

Decision Decide(AdmissionState& state, std::optional<std::uint64_t> id,
                bool* grants_unchecked) noexcept {
  // The list's memory for this id is fetched while the host answers the permission queries.
  if (id) state.list.entries().Prefetch(*id);
  bool granted = false;
  RunGuarded("group permission query",
             [&] { granted = GroupHoldsPermission(state, grants_unchecked); });
  if (granted) return Decision::kGroupGrant;
  if (!id) return Decision::kRefused;  // nothing else to ask or look up
  RunGuarded("player permission query",
             [&] { granted = PlayerHoldsPermission(state, *id, grants_unchecked); });
  if (granted) return Decision::kPlayerGrant;
  return state.list.entries().ContainsId(*id) ? Decision::kListed : Decision::kRefused;
}

}  // namespace wardlane
