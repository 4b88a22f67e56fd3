#pragma once
// Which refused joins the log tells of one by one. No crowd (a raid, a bot, a mistyped list) floods
// it: one line a minute at most for one player, and at most kLinesPerMinute lines in any minute in
// all. The refusals past that are counted, and told as one line at the first refusal after their
// minute. Its memory is fixed: the only ids it needs to remember are those logged in the last
// minute, which the limit bounds, and those counted in the minute being counted, up to a cap.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace wardlane {

class RefusalLog {
 public:
  static constexpr std::size_t kLinesPerMinute = 100;
  static constexpr std::int64_t kMinuteTicks = 60 * 10'000'000LL;
  // Distinct players counted one by one in a minute of refusals not logged; past that the count is
  // a lower bound.
  static constexpr std::size_t kCountedPlayers = 16384;

  // The refusals of a minute that were not logged one by one.
  struct Summary {
    std::int64_t from = 0;  // tick time of the first of them: the minute is [from, from + 1 min)
    std::uint64_t joins = 0;
    std::uint64_t players = 0;
    bool more_players = false;  // more distinct players than kCountedPlayers
  };

  struct Verdict {
    std::optional<Summary> summary;  // a minute just over: its line comes first
    bool log = false;                // whether this refusal gets its own line
  };

  // Takes the room for counting players at once, so that the join check never allocates for it;
  // its pages are the system's zero pages until a crowd comes. Throws std::bad_alloc.
  RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // A refusal of `id` at `now` (tick time, never going back much). Allocates nothing.
  Verdict Note(std::uint64_t id, std::int64_t now) noexcept;

 private:
  struct Logged {
    std::uint64_t id = 0;
    std::int64_t time = 0;
  };
  bool LoggedWithinAMinute(std::uint64_t id, std::int64_t now) const noexcept;
  void CountPlayer(std::uint64_t id) noexcept;

  // The latest lines, a ring: oldest at next_ once it is full.
  std::array<Logged, kLinesPerMinute> logged_{};
  std::size_t logged_count_ = 0;
  std::size_t next_ = 0;

  // The minute being counted, if any.
  std::optional<Summary> counting_;
  // Its players: an open-addressed table of ids (0 is an empty slot), and the id 0 apart (non-zero
  // once counted).
  struct Free {
    void operator()(std::uint64_t* table) const noexcept;
  };
  std::unique_ptr<std::uint64_t[], Free> players_;
  bool players_used_ = false;  // since the table was last cleared
  std::uint64_t zero_counted_ = 0;
};

}  // namespace wardlane
