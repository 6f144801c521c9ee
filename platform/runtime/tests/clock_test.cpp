#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <thread>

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

// Waits (polling, not for a fixed time) until `n` tasks sleep on the clock.
void wait_for_sleepers(const ManualClock& clock, std::size_t n) {
  while (clock.sleepers() != n) std::this_thread::yield();
}

TEST(ManualClock, SleepersWakeOnlyOnceTheClockReachesTheirTime) {
  ManualClock clock;
  auto steady = clock.clocks().steady;
  const auto t0 = steady->now();
  auto sleeper = spawn(steady->sleep_until(t0 + 10s));
  wait_for_sleepers(clock, 1);
  clock.advance(9s);  // not yet: it goes back to sleep
  wait_for_sleepers(clock, 1);
  EXPECT_FALSE(sleeper.is_finished());
  clock.advance(1s);
  EXPECT_TRUE(block_on(sleeper.join()));
  EXPECT_EQ(clock.sleepers(), 0u);
  block_on(steady->sleep_until(t0));  // a time already passed: at once
}

TEST(ManualClock, ACancelledSleeperLeavesTheClock) {
  using namespace boost::asio::experimental::awaitable_operators;
  ManualClock clock;
  auto steady = clock.clocks().steady;
  auto sleeper = spawn(steady->sleep_until(steady->now() + 1h));
  wait_for_sleepers(clock, 1);
  sleeper.abort();
  EXPECT_FALSE(block_on(sleeper.join()));
  EXPECT_EQ(clock.sleepers(), 0u);
  // The losing branch of a race is cancelled the same way.
  auto raced = block_on([](std::shared_ptr<const SteadyClock> c) -> Task<std::size_t> {
    auto r = co_await (c->sleep_until(c->now()) || c->sleep_until(c->now() + 1h));
    co_return r.index();
  }(steady));
  EXPECT_EQ(raced, 0u);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SystemClocks, FollowTheMachine) {
  auto c = system_clocks();
  auto before = std::chrono::system_clock::now();
  auto wall = c.wall->now();
  EXPECT_GE(wall, before);
  auto s1 = c.steady->now();
  EXPECT_GE(c.steady->now(), s1);
  block_on(c.steady->sleep_until(s1));
  EXPECT_GE(c.steady->now(), s1);
}

}  // namespace
