/*
 * Answers the Add and Remove commands. Each rejects a missing id or id 0, then hands the edit to
 * EditListFile. NotDone turns a status that blocked or failed the edit into a red reply, which
 * Failure also logs. Otherwise the reply shows the line added or the lines removed. It also says
 * whether the list in force took the change, and adds any grant that admits the player whatever
 * the list says. Only an actual change is logged as an action, together with who called it.
 */
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "admission/commands/commands.h"
#include "admission/decision.h"
#include "admission/list_file_edit.h"
#include "admission/list_reload.h"
#include "admission/log.h"
#include "admission/names.h"

namespace wardlane {
namespace {

using Status = ListEditResult::Status;

// What admits a player whatever the list says, after `lead`: nobody is misled into thinking a
// player is out (or needed the line) when a grant decides.
std::string AdmittedByGrant(AdmissionState& state, std::uint64_t id, std::string_view lead) {
  // Decide is called without the grants-unchecked flag. Only the two grant outcomes add text;
  // listed or refused adds nothing, so the list's own answer stands alone.
  switch (Decide(state, id)) {
    case Decision::kGroupGrant:
      return fmt::format("; {}: group {} holds {}", lead, kGuestGroup, kAllowPermission);
    case Decision::kPlayerGrant:
      return fmt::format("; {}: player holds {}", lead, kAllowPermission);
    case Decision::kListed:
    case Decision::kRefused:
      break;
  }
  return "";
}

// A failure's reply, also written to the log.
Reply Failure(std::string text) {
  // The text is logged first and only then moved into the reply, so the log gets the full text.
  LogVerbatim(spdlog::level::err, text);
  return {{std::move(text), kFailureColor}};
}

// The reply to an edit that did not come about, or nothing when it did or was not needed.
std::optional<Reply> NotDone(AdmissionState& state, const ListEditResult& result) {
  // Every status that means the file was not edited yields a reply. kChanged and kUnchanged yield
  // nothing, so the caller goes on to report the outcome.
  switch (result.status) {
    case Status::kGone:
      return Failure(fmt::format(
          "{} is gone; the {} read at {} stay in force; put the file back (or create an empty "
          "one) first; nothing changed",
          state.list.name(), Entries(state.list.entries().size()),
          LocalMinute(state.list.last_read() ? state.list.last_read()->time : 0)));
    case Status::kCannotRead:
      return Failure(CannotBeReadText(state.list, result.open_failure) + "; nothing changed");
    case Status::kUtf16:
      return Failure(fmt::format(
          "{} looks like UTF-16: save it as plain text first; nothing changed", state.list.name()));
    case Status::kBusy:
      return Failure(fmt::format("{} is being changed elsewhere; try again; nothing changed",
                                 state.list.name()));
    case Status::kHardLinks:
      return Failure(fmt::format(
          "could not write {}: the file has {} names (hard links) and an edit would split them; "
          "point \"{}\" at one of them; nothing changed",
          state.list.name(), result.names, kListFileSetting));
    case Status::kMountPoint:
      return Failure(fmt::format(
          "could not write {}: the file is mounted on its own (a single file mounted into a "
          "container, say), and no edit can replace a mount point; mount its folder instead, or "
          "point \"{}\" at a file in a folder that is shared; nothing changed",
          state.list.name(), kListFileSetting));
    case Status::kFailed:
      return Failure(
          fmt::format("could not write {}: {}; nothing changed", state.list.name(), result.reason));
    case Status::kChanged:
    case Status::kUnchanged:
      break;
  }
  return std::nullopt;
}

// The list in force after a change: its entries, or, when the changed file could not be taken, that
// the next reload takes it.
std::string InForce(const AdmissionState& state, const ListEditResult& result) {
  // When the changed file was not taken, the entry count would describe the old list, so the reply
  // says when the new list follows instead.
  return result.taken ? Entries(state.list.entries().size())
                      : "the list in force follows at the next join";
}

// An edit's player: an id, but never 0, which no player has (a join without a player controller
// asks for it).
std::optional<Reply> BadPlayer(const std::optional<NamedPlayer>& player,
                               const Invocation& invocation) {
  if (!player) return PlayerIdUsage(invocation);
  // Id 0 is refused here, before EditListFile sees it.
  if (player->id == 0) return Reply{{"0 is no player's id", kFailureColor}};
  return std::nullopt;
}

}  // namespace

Reply AddReply(AdmissionState& state, const Invocation& invocation) {
  const std::optional<NamedPlayer> player = PlayerIdArgument(invocation);
  if (auto bad = BadPlayer(player, invocation)) return *bad;
  const std::string_view key = player->text();
  // The edit runs before any reply text is built. Both the grant note and InForce describe the
  // state after it.
  const ListEditResult result = EditListFile(state, ListEditKind::kAdd, player->id);
  if (auto reply = NotDone(state, result)) return *reply;
  const std::string anyway = AdmittedByGrant(state, player->id, "admitted anyway");
  // An id that is already listed is reported in white with its existing line. Nothing is written
  // to the log.
  if (result.status == Status::kUnchanged) {
    return {
        {fmt::format("{}: already listed (line {}){}", key, result.line, anyway), kListingColor}};
  }
  // Only a real addition reaches the log, with the caller given by CallerText (RCON, console, or
  // console with the player's id).
  LogVerbatim(spdlog::level::info,
              fmt::format("Added {} to {}, line {} ({})", key, state.list.name(), result.line,
                          CallerText(invocation)));
  return {{fmt::format("{}: added to {} (line {}); {}{}", key, state.list.name(), result.line,
                       InForce(state, result), anyway),
           kSuccessColor}};
}

Reply RemoveReply(AdmissionState& state, const Invocation& invocation) {
  const std::optional<NamedPlayer> player = PlayerIdArgument(invocation);
  if (auto bad = BadPlayer(player, invocation)) return *bad;
  const std::string_view key = player->text();
  // Removal takes out every line that reads the id, so result.removed can be more than one.
  const ListEditResult result = EditListFile(state, ListEditKind::kRemove, player->id);
  if (auto reply = NotDone(state, result)) return *reply;
  const std::string still = AdmittedByGrant(state, player->id, "still admitted");
  // Nothing was removed: the reply is white, the log gets nothing, and any grant is still named.
  if (result.status == Status::kUnchanged) {
    return {{fmt::format("{}: not listed in {}{}", key, state.list.name(), still), kListingColor}};
  }
  LogVerbatim(spdlog::level::info,
              fmt::format("Removed {} from {}, {} ({})", key, state.list.name(),
                          Lines(result.removed), CallerText(invocation)));
  return {{fmt::format("{}: removed from {} ({}); {}{}", key, state.list.name(),
                       Lines(result.removed), InForce(state, result), still),
           kSuccessColor}};
}

}  // namespace wardlane
