#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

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
