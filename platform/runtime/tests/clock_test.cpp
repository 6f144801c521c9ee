#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "tests/support/eventually.hpp"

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

TEST(SystemClocks, FollowTheMachine) {
  auto c = system_clocks();
  auto before = std::chrono::system_clock::now();
  auto wall = c.wall->now();
  EXPECT_GE(wall, before);
  auto s1 = c.steady->now();
  EXPECT_GE(c.steady->now(), s1);
}

}  // namespace

namespace {

using namespace platform::rt;
using namespace std::chrono_literals;

using kv_test::eventually;

TEST(ManualClock, SleepEndsOnlyOnceTheClockReachesItsDeadline) {
  ManualClock clock;
  auto views = clock.clocks();
  auto sleeping = spawn(views.steady->sleep_for(100ms));
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(99ms);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_FALSE(sleeping.is_finished());
  clock.advance(1ms);
  EXPECT_TRUE(block_on(sleeping.join()));
  EXPECT_EQ(clock.sleeps_begun(), 1u);
  // A deadline already reached does not wait.
  EXPECT_TRUE(block_on(spawn(views.steady->sleep_until(clock.steady_now())).join()));
}

TEST(ManualClock, SleepCanBeAbortedAndEndsWhenTheClockGoes) {
  auto clock = std::make_unique<ManualClock>();
  auto views = clock->clocks();
  auto aborted = spawn(views.steady->sleep_for(1h));
  auto left = spawn(views.steady->sleep_for(1h));
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  aborted.abort();
  EXPECT_FALSE(block_on(aborted.join()));
  EXPECT_EQ(clock->sleepers(), 1u);
  clock.reset();
  EXPECT_TRUE(block_on(left.join()));
}

TEST(SystemClocks, SleepWaitsOnTheMachineClock) {
  auto c = system_clocks();
  auto start = c.steady->now();
  block_on(c.steady->sleep_for(5ms));
  EXPECT_GE(c.steady->now() - start, 5ms);
}

}  // namespace
