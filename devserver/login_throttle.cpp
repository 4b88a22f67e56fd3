/*
 * Keeps failed logins per source in a map: RecordFailure purges stale and excess sources, then
 * pushes the source's turn on by a doubling penalty, and TurnOf reads that turn back, treating a
 * forgotten source as free now.
 */
#include "devserver/login_throttle.h"

#include <algorithm>
#include <utility>

namespace devserver {

LoginThrottle::LoginThrottle(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

LoginThrottle::Clock::time_point LoginThrottle::TurnOf(const std::string& source) const {
  const auto now = now_();
  const auto found = sources_.find(source);
  if (found == sources_.end() || now - found->second.last_failure > limits_.forget_after) {
    return now;
  }
  return std::max(now, found->second.next_turn);
}

std::chrono::milliseconds LoginThrottle::RecordFailure(const std::string& source) {
  const auto now = now_();
  // Forgotten a while after their last failure; their turn (at most the largest penalty after it)
  // has passed long before.
  std::erase_if(sources_, [&](const auto& entry) {
    return now - entry.second.last_failure > limits_.forget_after;
  });
  if (!sources_.contains(source) && sources_.size() >= limits_.max_sources) {
    sources_.erase(
        std::min_element(sources_.begin(), sources_.end(), [](const auto& a, const auto& b) {
          return a.second.last_failure < b.second.last_failure;
        }));
  }
  Source& record = sources_[source];
  auto penalty = limits_.first_penalty;
  // With a first penalty of 250 ms and a cap of 4000 ms, 0 to 4 earlier failures give 250, 500,
  // 1000, 2000 and 4000 ms; the loop stops at the cap, so the doubling cannot run away.
  for (int i = 0; i < record.failures && penalty < limits_.max_penalty; ++i) penalty *= 2;
  penalty = std::min(penalty, limits_.max_penalty);
  ++record.failures;
  record.last_failure = now;
  // Penalties add up: two failures at the same instant t put the turn at t+250+500 ms, t+750.
  record.next_turn = std::max(record.next_turn, now) + penalty;
  return penalty;
}

}  // namespace devserver
