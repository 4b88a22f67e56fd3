#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "admission/commands/commands.h"
#include "admission/decision.h"
#include "admission/list_file_edit.h"
#include "admission/log.h"
#include "admission/names.h"

namespace wardlane {
namespace {

using Status = ListEditResult::Status;

// What still admits a player whose line was taken out, so that nobody is misled into thinking the
// player is out.
std::string StillAdmitted(AdmissionState& state, std::uint64_t id) {
  switch (Decide(state, id)) {
    case Decision::kGroupGrant:
      return fmt::format("; still admitted: group {} holds {}", kGuestGroup, kAllowPermission);
    case Decision::kPlayerGrant:
      return fmt::format("; still admitted: player holds {}", kAllowPermission);
    case Decision::kListed:
    case Decision::kRefused:
      break;
  }
  return "";
}

// A failure's reply, also written to the log.
Reply Failure(std::string text) {
  LogVerbatim(spdlog::level::err, text);
  return {{std::move(text), kFailureColor}};
}

// The reply to an edit that did not come about, or nothing when it did or was not needed.
std::optional<Reply> NotDone(const ListEditResult& result) {
  switch (result.status) {
    case Status::kUtf16:
      return Failure(fmt::format(
          "{} looks like UTF-16: save it as plain text first; nothing changed", kListFile));
    case Status::kBusy:
      return Failure(
          fmt::format("{} is being changed elsewhere; try again; nothing changed", kListFile));
    case Status::kFailed:
      return Failure(
          fmt::format("could not write {}: {}; nothing changed", kListFile, result.reason));
    case Status::kChanged:
    case Status::kUnchanged:
      break;
  }
  return std::nullopt;
}

}  // namespace

Reply AddReply(AdmissionState& state, const Invocation& invocation) {
  const std::optional<NamedPlayer> player = PlayerIdArgument(invocation);
  if (!player) return PlayerIdUsage(kAddCommand);
  const std::string_view key = player->text();
  const ListEditResult result = EditListFile(state, ListEditKind::kAdd, player->id);
  if (auto reply = NotDone(result)) return *reply;
  if (result.status == Status::kUnchanged) {
    return {{fmt::format("{}: already listed (line {})", key, result.line), kListingColor}};
  }
  LogVerbatim(spdlog::level::info, fmt::format("Added {} to {}, line {} ({})", key, kListFile,
                                               result.line, CallerText(invocation)));
  return {{fmt::format("{}: added to {} (line {}); {}", key, kListFile, result.line,
                       Entries(state.allow_list.size())),
           kSuccessColor}};
}

Reply RemoveReply(AdmissionState& state, const Invocation& invocation) {
  const std::optional<NamedPlayer> player = PlayerIdArgument(invocation);
  if (!player) return PlayerIdUsage(kRemoveCommand);
  const std::string_view key = player->text();
  const ListEditResult result = EditListFile(state, ListEditKind::kRemove, player->id);
  if (auto reply = NotDone(result)) return *reply;
  if (result.status == Status::kUnchanged) {
    return {
        {fmt::format("{}: not listed in {}{}", key, kListFile, StillAdmitted(state, player->id)),
         kListingColor}};
  }
  LogVerbatim(spdlog::level::info, fmt::format("Removed {} from {}, {} ({})", key, kListFile,
                                               Lines(result.removed), CallerText(invocation)));
  return {{fmt::format("{}: removed from {} ({}); {}{}", key, kListFile, Lines(result.removed),
                       Entries(state.allow_list.size()), StillAdmitted(state, player->id)),
           kSuccessColor}};
}

}  // namespace wardlane
