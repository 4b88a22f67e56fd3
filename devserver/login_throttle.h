#pragma once
// The slow-down of the RCON listener's logins after wrong passwords, by source. Each wrong password
// moves the source's turn on by a penalty that doubles per failure, from the first penalty up to
// the largest; a source is forgotten a while after its last failure, and at most a fixed number of
// sources is kept (the one that failed longest ago goes first). Every login from a source waits
// for its turn: wrong passwords spread over many connections are no faster than on one.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace devserver {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds first_penalty{250};
    std::chrono::milliseconds max_penalty{4'000};
    std::chrono::milliseconds forget_after{60'000};
    std::size_t max_sources = 1'024;
  };

  explicit LoginThrottle(Limits limits, std::function<Clock::time_point()> now = &Clock::now);

  // When a login from `source` that arrives now may be checked: now, or the source's turn.
  Clock::time_point TurnOf(const std::string& source) const;
  // A wrong password from `source` now: returns its penalty, by which the source's turn moves on.
  std::chrono::milliseconds RecordFailure(const std::string& source);
  // Sources with failures on record.
  std::size_t size() const { return sources_.size(); }

 private:
  struct Source {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point next_turn;
  };

  Limits limits_;
  std::function<Clock::time_point()> now_;
  std::map<std::string, Source> sources_;
};

}  // namespace devserver
