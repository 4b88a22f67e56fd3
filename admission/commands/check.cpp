/*
 * Answers the Check command. It parses the player id, runs any due reload as a join would, and
 * asks Decide for the decision. The decision becomes one line: green when admitted, red when
 * refused. A refusal also gives the list's size and read time, the earliest-numbered non-id line
 * that IsNearMiss ties to the key, and whether the file has vanished. ReloadNote then appends what
 * the next join could see that this answer does not.
 */
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "admission/commands/commands.h"
#include "admission/commands/table.h"
#include "admission/decision.h"
#include "admission/list/list_text.h"
#include "admission/list_reload.h"
#include "admission/names.h"

namespace wardlane {
namespace {

// The refusal is built in pieces: the reason (which depends on whether grants could be checked),
// then the state of the list, then an optional near miss, then an optional note that the file is
// gone.
std::string RefusalText(AdmissionState& state, std::string_view key, bool grants_unchecked) {
  std::string text =
      grants_unchecked
          ? fmt::format(
                "{}: refused: grants not checked (Permissions plug-in not found) and not "
                "listed ",
                key)
          : fmt::format("{}: refused: no grant and not listed ", key);
  if (state.list.last_read()) {
    text += fmt::format("({}, read {})", Entries(state.list.entries().size()),
                        LocalMinute(state.list.last_read()->time));
  } else {
    text += "(list never read)";
  }
  std::optional<std::pair<std::uint32_t, std::string_view>> near_miss;
  state.list.entries().ForEachOther([&](std::string_view line, std::uint32_t number) {
    if ((!near_miss || number < near_miss->first) && IsNearMiss(line, key)) {
      near_miss.emplace(number, line);
    }
  });
  if (near_miss) {
    text += fmt::format("; line {} reads \"{}\" and matches no player", near_miss->first,
                        Quoted(near_miss->second));
  }
  // This is only asked when a list was read. With none, "list never read" has already been said,
  // and a missing file adds nothing.
  host::FileStamp stamp{};
  if (state.list.last_read() && !state.system.LookAt(state.list.path(), stamp)) {
    text += fmt::format("; the file is gone; the list read at {} stays in force",
                        LocalMinute(state.list.last_read()->time));
  }
  return text;
}

// What the next join may see that the answer does not: a file changed since it was read (or, for
// a refusal, a reload due still, as with an interval of 0).
std::string ReloadNote(AdmissionState& state, bool refused) {
  if (state.list.ReloadDue(state.system.Now())) {
    return refused ? "; a reload is due: the next join rereads the file" : "";
  }
  host::FileStamp stamp{};
  // A note is given only when the file can be looked at and its stamp differs from the one taken
  // at the last read. A file that cannot be looked at yields no note here.
  if (state.list.last_read() && state.system.LookAt(state.list.path(), stamp) &&
      stamp != state.list.last_read()->stamp) {
    return fmt::format(
        "; the file has changed since it was read: the reload at {} takes it (or {} now)",
        LocalSecond(state.list.next_reload_time()), kReloadListCommand);
  }
  return "";
}

}  // namespace

Reply CheckReply(AdmissionState& state, const Invocation& invocation) {
  const std::optional<NamedPlayer> player = PlayerIdArgument(invocation);
  if (!player) return PlayerIdUsage(invocation);
  const std::string_view key = player->text();
  // As the join would: a reload that is due comes first.
  ReloadIfDue(state, state.system.Now());
  bool grants_unchecked = false;
  // Decide sets grants_unchecked through the pointer. Only the refusal's wording uses it.
  const Decision decision = Decide(state, player->id, &grants_unchecked);
  // This starts green. Only the refusal case replaces both the text and the colour.
  ReplyLine answer{"", kSuccessColor};
  switch (decision) {
    case Decision::kGroupGrant:
      answer.text =
          fmt::format("{}: admitted: group {} holds {}", key, kGuestGroup, kAllowPermission);
      break;
    case Decision::kPlayerGrant:
      answer.text = fmt::format("{}: admitted: player holds {}", key, kAllowPermission);
      break;
    case Decision::kListed:
      answer.text = fmt::format("{}: admitted: listed in {}", key, state.list.name());
      break;
    case Decision::kRefused:
      answer = {RefusalText(state, key, grants_unchecked), kFailureColor};
      break;
  }
  answer.text += ReloadNote(state, decision == Decision::kRefused);
  return {answer};
}

}  // namespace wardlane
