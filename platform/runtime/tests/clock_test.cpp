#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"

namespace {

using namespace platform::rt;
using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenToldAndItsViewsFollow) {
  const auto wall0 = std::chrono::system_clock::time_point{} + 1000h;
  ManualClock clock(wall0);
  auto views = clock.clocks();
  const auto steady0 = views.steady->now();
  clock.advance(1500ms);
  EXPECT_EQ(views.steady->now() - steady0, 1500ms);
  EXPECT_EQ(views.wall->now(), wall0 + 1500ms);
  clock.set_wall(wall0);  // a system time change leaves the monotonic clock alone
  EXPECT_EQ(views.wall->now(), wall0);
  EXPECT_EQ(clock.steady_now() - steady0, 1500ms);
}

Task<void> sleep_on(std::shared_ptr<const SteadyClock> clock, std::chrono::steady_clock::time_point until) {
  co_await clock->sleep_until(until);
}

TEST(ManualClock, SleepersWakeOnlyOnceAnAdvanceReachesTheirDeadline) {
  ManualClock clock;
  auto steady = clock.clocks().steady;
  const auto t0 = steady->now();
  auto sleeper = spawn(sleep_on(steady, t0 + 60s));
  clock.advance(59s);  // wakes the sleeper, which finds itself early and waits on
  block_on(sleep_on(steady, t0));  // a deadline already reached completes at once
  EXPECT_FALSE(sleeper.is_finished());
  clock.advance(1s);
  EXPECT_TRUE(block_on(sleeper.join()));
}

TEST(SystemClocks, SleepUntilAPassedDeadlineCompletesAtOnce) {
  auto c = system_clocks();
  block_on(sleep_on(c.steady, c.steady->now() - 1s));
}

TEST(SystemClocks, FollowTheMachine) {
  auto c = system_clocks();
  auto before = std::chrono::system_clock::now();
  auto wall = c.wall->now();
  EXPECT_GE(wall, before);
  auto s1 = c.steady->now();
  EXPECT_GE(c.steady->now(), s1);
}

}  // namespace
