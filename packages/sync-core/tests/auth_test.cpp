/*
 * Tests the holder of the access token: when a token counts as usable, how get() asks the sink for
 * one and waits, and when a token is dropped. Time comes from a manual clock, so expiry and the 20
 * s wait are exact. clock.sleepers() shows that a spawned get() has reached its wait; tokens are
 * set and time is moved only after that.
 */
#include <gtest/gtest.h>

#include "kavdron_sync_core/auth.hpp"
#include "platform/runtime/runtime.hpp"
#include "sync_support.hpp"

namespace kavdron_sync_core::auth {
namespace {

using namespace std::chrono_literals;
using platform::rt::block_on;
using platform::rt::spawn;
using testing::RecordingSink;
using testing::eventually;

// Also a lower bound for the real clock in the last test.
constexpr std::uint64_t kNow = 1700000000000;

class AuthTest : public ::testing::Test {
 protected:
  platform::rt::ManualClock clock{std::chrono::system_clock::time_point{} + std::chrono::milliseconds(kNow)};
  // Declared after clock because its initialiser uses it. 20s is how long get() waits.
  Auth auth{AuthOptions{clock.clocks(), 20s}};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// The limit is strict: 60001 ms left is usable, 60000 is not. An expiry of 0 means none, not long
// past.
TEST_F(AuthTest, UsableUntilSixtySecondsBeforeExpiry) {
  struct Case {
    std::uint64_t expires_at;
    bool usable;
  };
  const Case cases[] = {
      {0, true}, {kNow + 60001, true}, {kNow + 60000, false}, {kNow, false}, {kNow - 1, false},
  };
  for (const auto& c : cases) {
    auth.set(Token{"tok", c.expires_at});
    EXPECT_EQ(auth.usable().has_value(), c.usable) << c.expires_at;
  }
  auth.set(Token{"", 0});  // an empty token is never held
  EXPECT_EQ(auth.usable(), std::nullopt);
}

TEST_F(AuthTest, GetAnswersAtOnceWithAUsableToken) {
  auth.set(Token{"tok", 0});
  EXPECT_EQ(block_on(auth.get(sink)).value(), "tok");
  EXPECT_EQ(sink->auth_requests(), 0);
}

TEST_F(AuthTest, GetAsksOnceAndTakesTheFirstUsableToken) {
  auto waiting = spawn(auth.get(sink));
  // Without this wait the tokens could be set before get() looks, and its waiting would go
  // untested.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_EQ(sink->auth_requests(), 1);
  auth.set(Token{"soon-expired", kNow + 1000});  // not usable: keeps waiting
  auth.set(std::nullopt);
  // The wait was woken by both and is asleep again.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_FALSE(waiting.is_finished());
  auth.set(Token{"fresh", 0});
  auto got = block_on(waiting.join());
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value(), "fresh");
  EXPECT_EQ(sink->auth_requests(), 1);
}

TEST_F(AuthTest, GetGivesUpAfterTheWait) {
  auto waiting = spawn(auth.get(sink));
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(19999ms);  // wakes the sleep, which finds itself early and waits again
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_FALSE(waiting.is_finished());
  // Completes the 20 s exactly: 19999 ms + 1 ms.
  clock.advance(1ms);
  auto got = block_on(waiting.join());
  ASSERT_TRUE(got && !got->ok());
  EXPECT_EQ(got->error().display(), "no access token");
}

// The rejected token is passed in so that a late refusal of an old one cannot drop its
// replacement. The comparison is exact, including case.
TEST_F(AuthTest, InvalidateClearsOnlyTheSameToken) {
  auth.set(Token{"a", 0});
  auth.invalidate("b");
  EXPECT_EQ(auth.usable(), "a");
  auth.invalidate("A");
  EXPECT_EQ(auth.usable(), "a");
  auth.invalidate("a");
  EXPECT_EQ(auth.usable(), std::nullopt);
}

// 1234567 µs is cut to 1234 ms, not rounded. Times before the epoch give 0, as a negative count
// would wrap in the unsigned result.
TEST(AuthClock, NowMsCountsWholeMillisecondsAndZeroBeforeTheEpoch) {
  platform::rt::ManualClock clock(std::chrono::system_clock::time_point{} + 1234567us);
  EXPECT_EQ(now_ms(*clock.clocks().wall), 1234u);
  clock.set_wall(std::chrono::system_clock::time_point{} - 5s);
  EXPECT_EQ(now_ms(*clock.clocks().wall), 0u);
  EXPECT_GT(now_ms(), kNow);
}

}  // namespace
}  // namespace kavdron_sync_core::auth
