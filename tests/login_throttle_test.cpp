// The RCON listener's slow-down after wrong passwords, on a clock the test moves.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/login_throttle.h"

namespace {

using devserver::LoginThrottle;
using std::chrono::milliseconds;

class LoginThrottleTest : public ::testing::Test {
 protected:
  LoginThrottle::Clock::time_point now_{std::chrono::hours(1)};
  // The test moves the clock by hand. The case numbers fit a first penalty of 250 ms, a largest of
  // 4,000 ms, forgetting after 60,000 ms, and at most 3 sources.
  LoginThrottle throttle_{{milliseconds(250), milliseconds(4'000), milliseconds(60'000), 3},
                          [this] { return now_; }};
  milliseconds Wait(const std::string& source) {
    // The wait is the time from now to the source's turn; 0 means it may try at once.
    return std::chrono::duration_cast<milliseconds>(throttle_.TurnOf(source) - now_);
  }
};

TEST_F(LoginThrottleTest, EachFailureDoublesThePenaltyUpToTheLargest) {
  // The penalty doubles from 250 ms (250, 500, 1,000, 2,000, 4,000) and then stays at 4,000.
  const std::vector<long> expected = {250, 500, 1'000, 2'000, 4'000, 4'000, 4'000};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(throttle_.RecordFailure("a").count(), expected[i]);
    EXPECT_EQ(Wait("a").count(), expected[i]) << "failures at the same moment add up";
    now_ += milliseconds(expected[i]);  // the next failure comes at the source's turn
  }
}

TEST_F(LoginThrottleTest, TurnsAndForgetting) {
  struct Step {
    const char* what;
    milliseconds advance;  // before the step
    const char* failing;   // a source that fails now, or null
    const char* asked;
    long wait_ms;
  };
  // A failure made exactly 60,000 ms after the previous one is still counted, doubling to 1,000
  // ms. A gap of 60,001 ms after the last failure forgets the source.
  const Step steps[] = {
      {"a stranger waits for nothing", milliseconds(0), nullptr, "a", 0},
      {"a failure makes its source wait", milliseconds(0), "a", "a", 250},
      {"another source does not wait", milliseconds(0), nullptr, "b", 0},
      {"the wait runs down", milliseconds(100), nullptr, "a", 150},
      {"and is over at its turn", milliseconds(150), nullptr, "a", 0},
      {"a failure after the turn waits twice as long", milliseconds(0), "a", "a", 500},
      {"still remembered just within a minute", milliseconds(60'000), "a", "a", 1'000},
      {"forgotten a minute after the last failure", milliseconds(60'001), nullptr, "a", 0},
      {"and starts again from the first penalty", milliseconds(0), "a", "a", 250},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    now_ += step.advance;
    if (step.failing != nullptr) throttle_.RecordFailure(step.failing);
    EXPECT_EQ(Wait(step.asked).count(), step.wait_ms);
  }
}

TEST_F(LoginThrottleTest, KeepsAtMostItsLimitOfSourcesDroppingTheOldestFailure) {
  for (const char* source : {"a", "b", "c"}) {
    throttle_.RecordFailure(source);
    now_ += milliseconds(1);
  }
  // With three sources already held, d's failure drops a, whose failure is the oldest.
  throttle_.RecordFailure("d");
  EXPECT_EQ(throttle_.size(), 3u);
  EXPECT_EQ(Wait("a").count(), 0) << "the oldest failure went first";
  EXPECT_GT(Wait("b").count(), 0);
  EXPECT_GT(Wait("d").count(), 0);
}

}  // namespace
