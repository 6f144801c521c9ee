/*
 * Checks that AsyncMutex and Semaphore hand ownership over in arrival order, cope with cancelled
 * waiters and lose no permit. Cases common to both go through the Lock interface, where a taken
 * lock is a shared_ptr<void> whose last reset gives it back. Ordering tests run on one strand and
 * call yield_now after a spawn, so a waiter is queued before the next step; without that the
 * arrival order would be open. Stress tests spawn freely across threads and check totals at the
 * end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <mutex>
#include <vector>

#include "platform/runtime/mutex.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/tests/support.hpp"

namespace {

using namespace platform::rt;
using namespace boost::asio::experimental::awaitable_operators;
using rt_test::yield_now;
using platform::rt::detail::spawn_on;

// Both primitives behave the same for one permit; the FIFO and cancellation cases run on each.
struct Lock {
  virtual ~Lock() = default;
  virtual Task<std::shared_ptr<void>> take() = 0;  // the held lock or permit, type-erased
  virtual bool try_take() = 0;                     // takes and immediately gives back
};
struct MutexLock : Lock {
  AsyncMutex m;
  Task<std::shared_ptr<void>> take() override {
    // The shared_ptr<void> remembers how to destroy the Guard, so dropping the last copy unlocks
    // the mutex although the caller sees no type.
    co_return std::make_shared<AsyncMutex::Guard>(co_await m.lock());
  }
  // The optional guard is a temporary that dies at the end of the return expression, so a success
  // leaves the mutex free again.
  bool try_take() override { return m.try_lock().has_value(); }
};
struct SemaphoreLock : Lock {
  Semaphore s{1};
  Task<std::shared_ptr<void>> take() override {
    co_return std::make_shared<Semaphore::Permit>(co_await s.acquire());
  }
  bool try_take() override { return s.try_acquire().has_value(); }
};

class OnePermit : public ::testing::TestWithParam<const char*> {
 protected:
  std::unique_ptr<Lock> make() {
    if (std::string(GetParam()) == "mutex") return std::make_unique<MutexLock>();
    return std::make_unique<SemaphoreLock>();
  }
};

INSTANTIATE_TEST_SUITE_P(Primitives, OnePermit, ::testing::Values("mutex", "semaphore"),
                         [](const auto& p) { return std::string(p.param); });

// Waiters line up on one strand, so the queue order is known; each holder then hands the
// lock back from a blocking-pool thread, so releases and resumptions cross threads.
TEST_P(OnePermit, WaitersAreServedInArrivalOrder) {
  constexpr int kWaiters = 24;
  std::shared_ptr<Lock> lock = make();
  struct Arrivals {
    std::mutex m;
    std::vector<int> order;
  };
  auto arrivals = std::make_shared<Arrivals>();
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    auto held = co_await lock->take();
    std::vector<JoinHandle<void>> ws;
    for (int i = 0; i < kWaiters; ++i) {
      // State is passed as parameters because the coroutine frame keeps those, whereas captures
      // would die with the temporary lambda at the end of this statement.
      ws.push_back(spawn_on<void>(strand, [](std::shared_ptr<Lock> l, std::shared_ptr<Arrivals> seen,
                                             int index) -> Task<void> {
        auto g = co_await l->take();
        {
          std::lock_guard lk(seen->m);
          seen->order.push_back(index);
        }
        // The job owns the lock, so it is released on the pool thread. Awaiting the job means that
        // a joined waiter has already given its lock back, which the last check needs.
        auto release = blocking([g = std::move(g)]() mutable { g.reset(); });
        co_await std::move(release);
      }(lock, arrivals, i)));
      co_await yield_now(1);
    }
    co_await yield_now();
    EXPECT_FALSE(lock->try_take());  // queued waiters come first even for try
    held.reset();
    for (auto& w : ws) EXPECT_TRUE(co_await w.join());
  });
  std::vector<int> want(kWaiters);
  for (int i = 0; i < kWaiters; ++i) want[i] = i;
  EXPECT_EQ(arrivals->order, want);
  EXPECT_TRUE(lock->try_take());
}

TEST_P(OnePermit, AbortedWaiterLeavesTheQueue) {
  auto lock = make();
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    auto held = co_await lock->take();
    auto a = spawn_on<std::shared_ptr<void>>(strand, lock->take());
    co_await yield_now();
    auto b = spawn_on<std::shared_ptr<void>>(strand, lock->take());
    co_await yield_now();
    a.abort();
    // An aborted task joins as nullopt. Its end is awaited before the release, so b is the one
    // waiter left to receive the lock.
    EXPECT_EQ(co_await a.join(), std::nullopt);
    held.reset();
    auto got = co_await b.join();
    EXPECT_TRUE(got && *got);
  });
  EXPECT_TRUE(lock->try_take());  // b's lock was released with its result
}

TEST_P(OnePermit, LockGrantedToACancelledWaiterGoesToTheNext) {
  auto lock = make();
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    auto held = co_await lock->take();
    auto a = spawn_on<std::shared_ptr<void>>(strand, lock->take());
    co_await yield_now();
    auto b = spawn_on<std::shared_ptr<void>>(strand, lock->take());
    co_await yield_now();
    a.abort();
    held.reset();  // hands over to `a`, whose cancellation lands before it resumes
    EXPECT_EQ(co_await a.join(), std::nullopt);
    auto got = co_await b.join();
    EXPECT_TRUE(got && *got);
  });
  EXPECT_TRUE(lock->try_take());
}

TEST(AsyncMutex, KeepsTasksOnManyThreadsExclusive) {
  constexpr int kTasks = 8, kRounds = 300;
  struct Shared {
    AsyncMutex m;
    int counter = 0;  // plain on purpose: only the mutex orders access
  };
  auto shared = std::make_shared<Shared>();
  std::vector<JoinHandle<void>> ws;
  for (int t = 0; t < kTasks; ++t)
    ws.push_back(spawn([](std::shared_ptr<Shared> s) -> Task<void> {
      for (int i = 0; i < kRounds; ++i) {
        // The race yields index 0 with the guard, or index 1 when the 20 microsecond timer wins
        // and the lock attempt is cancelled. This makes cancellations collide with hand-overs.
        auto g = co_await (s->m.lock() || sleep_for(std::chrono::microseconds(20)));
        if (g.index() == 1) {
          // Undoes the loop's ++i, so a timed-out round is repeated and each task adds exactly
          // 300.
          --i;
          continue;
        }
        int seen = s->counter;
        // Suspends between read and write while holding the lock. If two tasks got in, both could
        // read 5 and write 6, and the total would miss 8 * 300 = 2400.
        co_await yield_now(1);
        s->counter = seen + 1;
      }
    }(shared)));
  for (auto& w : ws) EXPECT_TRUE(block_on(w.join()));
  EXPECT_EQ(shared->counter, kTasks * kRounds);
  EXPECT_TRUE(shared->m.try_lock());
}

TEST(AsyncMutex, GuardUnlocksOnceAndMovesOwnership) {
  AsyncMutex m;
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_FALSE(m.try_lock());
  AsyncMutex::Guard moved = std::move(*g);
  g.reset();  // the moved-from guard owns nothing
  EXPECT_FALSE(m.try_lock());
  moved.unlock();
  moved.unlock();
  auto again = m.try_lock();
  EXPECT_TRUE(again);
}

TEST(Semaphore, CountsPermits) {
  Semaphore s(2);
  auto a = s.try_acquire();
  auto b = s.try_acquire();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(s.try_acquire());
  EXPECT_EQ(s.available(), 0u);
  a.reset();
  EXPECT_EQ(s.available(), 1u);
  s.add_permits(3);
  // b still holds one permit: 1 free + 3 added = 4, so the count may exceed the initial 2.
  EXPECT_EQ(s.available(), 4u);
}

TEST(Semaphore, AddedPermitsGoToTheOldestWaiters) {
  auto s = std::make_shared<Semaphore>(0);
  auto order = std::make_shared<std::vector<int>>();
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    std::vector<JoinHandle<Semaphore::Permit>> ws;
    for (int i = 0; i < 3; ++i) {
      ws.push_back(spawn_on<Semaphore::Permit>(
          strand, [](std::shared_ptr<Semaphore> sem, std::shared_ptr<std::vector<int>> seen, int index) -> Task<Semaphore::Permit> {
            auto p = co_await sem->acquire();
            seen->push_back(index);
            co_return p;
          }(s, order, i)));
      co_await yield_now(1);
    }
    co_await yield_now();
    // Two permits for three waiters: 0 and 1 are served and nothing stays available, since their
    // permits now sit in the finished tasks' results.
    s->add_permits(2);
    co_await yield_now();
    EXPECT_EQ(*order, (std::vector<int>{0, 1}));
    EXPECT_EQ(s->available(), 0u);
    { auto p0 = co_await ws[0].join(); }  // its permit goes to waiter 2
    auto p2 = co_await ws[2].join();
    EXPECT_TRUE(p2);
  });
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
  // Waiter 1's permit stayed with its unjoined handle and waiter 2's with p2; both came back when
  // the body ended.
  EXPECT_EQ(s->available(), 2u);
}

TEST(Semaphore, LimitsConcurrencyAndLosesNoPermitToRacedAcquires) {
  constexpr int kTasks = 16, kRounds = 100, kPermits = 3;
  struct Shared {
    Semaphore s{kPermits};
    std::atomic<int> inside{0}, most{0};
  };
  auto shared = std::make_shared<Shared>();
  std::vector<JoinHandle<void>> ws;
  for (int t = 0; t < kTasks; ++t)
    ws.push_back(spawn([](std::shared_ptr<Shared> sh) -> Task<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto p = co_await (sh->s.acquire() || sleep_for(std::chrono::microseconds(30)));
        if (p.index() == 1) continue;
        int now = ++sh->inside;
        int prev = sh->most.load();
        // Raises the maximum without a lock: a failed exchange reloads prev, and the loop ends
        // once prev is at least now.
        while (now > prev && !sh->most.compare_exchange_weak(prev, now)) {
        }
        co_await yield_now(1);
        // Lowered before p is destroyed at the end of the iteration, so inside does not count a
        // task that has given its permit back.
        --sh->inside;
      }
    }(shared)));
  for (auto& w : ws) EXPECT_TRUE(block_on(w.join()));
  EXPECT_LE(shared->most.load(), kPermits);
  EXPECT_EQ(shared->s.available(), static_cast<std::size_t>(kPermits));
}

}  // namespace
