/*
 * Each join is checked in this order: reread the list when it is due, get the player's id, ask
 * Decide, and record a refusal both in state.refused and in the refusal log, whose verdict says
 * which log lines to write.
 */
#include "admission/join_check.h"

#include <cstdint>
#include <optional>

#include "admission/decision.h"
#include "admission/guard.h"
#include "admission/list_reload.h"
#include "admission/log.h"
#include "admission/texts.h"
#include "host/game.h"

namespace wardlane {
namespace {

// A verdict may carry a per-minute summary, a single-refusal line, both or neither. Logging runs
// guarded, so a failing logger cannot break noexcept.
void LogRefusal(const RefusalLog::Verdict& verdict, std::uint64_t id) noexcept {
  if (!verdict.summary && !verdict.log) return;
  RunGuarded("refusal", [&] {
    const auto& log = PluginLog();
    if (log == nullptr) return;
    if (const auto& minute = verdict.summary) {
      log->info(
          "Refused {} more joins of {}{} players in the minute from {}, not logged one by one",
          minute->joins, minute->more_players ? "more than " : "", minute->players,
          LocalTimeOfDay(minute->from));
    }
    // Formatted into the logger's own buffer: no heap allocation of ours.
    if (verdict.log) log->info("Refused {}: no grant and not listed", id);
  });
}

}  // namespace

bool JoinCheck(AdmissionState& state, AShooterPlayerController* player) noexcept {
  const std::int64_t now = state.system.Now();
  ReloadIfDue(state, now);

  // An id that cannot be read stays empty, so only the group grant can admit that player.
  std::optional<std::uint64_t> id;
  if (player == nullptr) {
    id = 0;
  } else {
    RunGuarded("player id", [&] { id = host::GetUniqueNetIdAsUINT64(player); });
  }
  if (Decide(state, id) != Decision::kRefused) return true;
  // A refusal with no id is neither noted nor logged.
  if (id) {
    state.refused.Note(*id, now);
    LogRefusal(state.refusal_log.Note(*id, now), *id);
  }
  return false;
}

bool OnJoinCheck(AShooterGameMode* /*game_mode*/, AShooterPlayerController* player) {
  return JoinCheck(CurrentState(), player);
}

}  // namespace wardlane
