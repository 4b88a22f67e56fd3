/*
 * Decides for each refused join whether it gets its own log line. A ring holds the last
 * kLinesPerMinute logged ids with their times. Once a minute's limit is reached, joins and
 * distinct players are counted for one summary. Note first closes a counting minute that is over,
 * then checks the player's own minute, then the overall limit.
 */
#include "admission/refusal_log.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "admission/list/internal/hashing.h"

namespace wardlane {
namespace {

// Twice the players counted: probes stay short however full the minute gets.
constexpr std::size_t kPlayerSlots = 2 * RefusalLog::kCountedPlayers;
// The slot count is a power of two, so the probe wraps with a mask instead of a remainder.
static_assert((kPlayerSlots & (kPlayerSlots - 1)) == 0);

}  // namespace

RefusalLog::RefusalLog()
    : players_(static_cast<std::uint64_t*>(std::calloc(kPlayerSlots, sizeof(std::uint64_t)))) {
  if (players_ == nullptr) throw std::bad_alloc();
}

void RefusalLog::Free::operator()(std::uint64_t* table) const noexcept { std::free(table); }

bool RefusalLog::LoggedWithinAMinute(std::uint64_t id, std::int64_t now) const noexcept {
  return std::any_of(
      logged_.begin(), logged_.begin() + static_cast<std::ptrdiff_t>(logged_count_),
      [&](const Logged& line) { return line.id == id && now - line.time < kMinuteTicks; });
}

void RefusalLog::CountPlayer(std::uint64_t id) noexcept {
  Summary& minute = *counting_;
  // Id 0 marks an empty slot, so it is tracked in zero_counted_ instead, which is set to 1 once it
  // is counted.
  std::uint64_t* slot = &zero_counted_;
  if (id != 0) {
    players_used_ = true;
    // Ids come from strangers: where one goes is seeded, so that nobody can line them up.
    std::size_t at = list_internal::BucketOfHash(
        list_internal::HashOf(id, list_internal::ProcessSeed()), kPlayerSlots);
    while (players_[at] != 0 && players_[at] != id) at = (at + 1) & (kPlayerSlots - 1);
    slot = &players_[at];
  }
  if (*slot != 0) return;  // counted already
  // At the cap a new player only marks the count as a lower bound.
  if (minute.players >= kCountedPlayers) {
    minute.more_players = true;
    return;
  }
  *slot = id != 0 ? id : 1;
  ++minute.players;
}

RefusalLog::Verdict RefusalLog::Note(std::uint64_t id, std::int64_t now) noexcept {
  Verdict verdict;
  // Once a full minute has passed since the first unlogged refusal, its summary is handed back.
  // The table is cleared only if it was written, so its pages stay untouched.
  if (counting_ && now - counting_->from >= kMinuteTicks) {
    verdict.summary = counting_;
    counting_.reset();
    if (players_used_) std::fill_n(players_.get(), kPlayerSlots, std::uint64_t{0});
    players_used_ = false;
    zero_counted_ = 0;
  }
  // A player already logged within the minute gets neither a line nor a count.
  if (LoggedWithinAMinute(id, now)) return verdict;  // said already: not a line the limit kept out
  // The log is full only when every slot holds a line and the oldest, at next_, is under a minute
  // old. Then the 101st distinct player within 60 seconds is counted, not logged.
  const bool full = logged_count_ == kLinesPerMinute && now - logged_[next_].time < kMinuteTicks;
  if (full) {
    if (!counting_) counting_ = Summary{now, 0, 0, false};
    ++counting_->joins;
    CountPlayer(id);
    return verdict;
  }
  // This overwrites the oldest line once the ring is full.
  logged_[next_] = Logged{id, now};
  next_ = (next_ + 1) % kLinesPerMinute;
  logged_count_ = std::min(logged_count_ + 1, kLinesPerMinute);
  verdict.log = true;
  return verdict;
}

}  // namespace wardlane
