/*
 * Exercises how work enters the runtime and how its outcome comes back: jobs on blocking threads,
 * block_on from plain threads, and spawned tasks that are joined, aborted or detached. A value or
 * exception travels back through the awaiting coroutine or block_on, while join turns an abort
 * into an empty result. Failures that must end the process run as death tests in a child process.
 * Gates, latches and oneshot channels make most outcomes independent of timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <stdexcept>
#include <thread>

#include "platform/runtime/notify.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/support.hpp"

namespace {

using namespace platform::rt;
using namespace std::chrono_literals;

TEST(Blocking, RunsOnThePoolAndResumesOnAnIoWorker) {
  struct Seen {
    std::thread::id job, after;
    // The flags start opposite to the expected results, so a job or resumption that did not record
    // anything fails the test.
    bool job_on_io = true, after_on_io = false;
    int value = 0;
  };
  auto seen = block_on([]() -> Task<Seen> {
    Seen s;
    // Capturing s by reference works because s lives in the coroutine frame, which stays suspended
    // until the job has finished.
    auto job = blocking([&s] {
      s.job = std::this_thread::get_id();
      s.job_on_io = platform::rt::detail::on_io_worker();
      return 42;
    });
    s.value = co_await std::move(job);
    s.after = std::this_thread::get_id();
    s.after_on_io = platform::rt::detail::on_io_worker();
    co_return s;
  }());
  EXPECT_EQ(seen.value, 42);
  EXPECT_FALSE(seen.job_on_io);
  EXPECT_TRUE(seen.after_on_io);
  EXPECT_NE(seen.job, seen.after);
}

TEST(Blocking, PassesMoveOnlyResultsAndRethrowsExceptions) {
  auto p = block_on(blocking([] { return std::make_unique<int>(3); }));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, 3);
  EXPECT_THROW(block_on(blocking([]() -> int { throw std::runtime_error("value"); })),
               std::runtime_error);
  EXPECT_THROW(block_on(blocking([] { throw std::logic_error("void"); })), std::logic_error);
}

TEST(Blocking, SpawnBlockingRunsOffTheIoWorkers) {
  auto [tx, rx] = oneshot<bool>();
  // The shared_ptr makes the job copyable although the sender itself is moved in.
  spawn_blocking([tx = std::make_shared<OneshotSender<bool>>(std::move(tx))] {
    tx->send(platform::rt::detail::on_io_worker());
  });
  EXPECT_EQ(block_on(rx.recv()), std::optional<bool>(false));
}

// Calls one after another go to the thread that went idle last, so they stay on one thread
// (its caches warm) instead of going round the pool; calls at once still spread out.
TEST(Blocking, CallsOneAfterAnotherStayOnTheThreadThatWentIdleLast) {
  platform::rt::detail::WorkerPool pool(4);
  // A result can reach the caller before its thread counts as idle again. Without this wait the
  // next call could go to another thread and the set would grow beyond one.
  auto all_idle = [&pool] {
    while (pool.idle() < pool.threads()) std::this_thread::yield();
  };
  std::set<std::thread::id> one_after_another;
  for (int i = 0; i < 12; ++i) {
    all_idle();
    one_after_another.insert(block_on(platform::rt::detail::run_on(pool, [] { return std::this_thread::get_id(); })));
  }
  EXPECT_EQ(one_after_another.size(), 1u);

  // Four at once, each held until all four run: four threads.
  all_idle();
  // Each job blocks its thread until four have arrived, so no thread can take two jobs. With fewer
  // than four running at once this would hang.
  auto gate = std::make_shared<std::latch>(4);
  auto at_once = std::make_shared<std::set<std::thread::id>>();
  auto m = std::make_shared<std::mutex>();
  std::vector<JoinHandle<void>> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(spawn(platform::rt::detail::run_on(pool, [gate, at_once, m] {
      {
        std::lock_guard lock(*m);
        at_once->insert(std::this_thread::get_id());
      }
      gate->arrive_and_wait();
    })));
  for (auto& h : held) EXPECT_TRUE(block_on(h.join()));
  EXPECT_EQ(at_once->size(), 4u);
}

TEST(BlockOn, WorksFromPlainThreadsAndRethrows) {
  std::atomic<int> sum{0};
  std::vector<std::thread> ts;
  for (int i = 1; i <= 4; ++i)
    ts.emplace_back([&, i] {
      sum += block_on([](int n) -> Task<int> {
        co_await sleep_for(1ms);
        co_return n;
      }(i));
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(sum.load(), 10);
  // The co_return after the throw is not reached but makes the lambda a coroutine, so the
  // exception arises inside the task and has to travel through block_on.
  EXPECT_THROW(block_on([]() -> Task<void> {
                 throw std::runtime_error("boom");
                 co_return;
               }()),
               std::runtime_error);
}

TEST(BlockOnDeathTest, AbortsOnAnIoWorker) {
  // Threads may already run in this process, so the threadsafe style starts the child by executing
  // the test binary anew instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(block_on([]() -> Task<void> {
                 // The outer task runs on an io worker, so this inner call would block that
                 // thread.
                 block_on([]() -> Task<void> { co_return; }());
                 co_return;
               }()),
               "block_on called on an io worker thread");
}

TEST(Spawn, JoinYieldsTheValueOnce) {
  auto h = spawn([]() -> Task<std::string> {
    co_await sleep_for(1ms);
    co_return "done";
  }());
  EXPECT_EQ(block_on(h.join()), "done");
  EXPECT_TRUE(h.is_finished());
  // The first join handed the value out, so a second one ends with nullopt instead of repeating
  // it.
  EXPECT_EQ(block_on(h.join()), std::nullopt);
}

TEST(Spawn, AbortEndsAWaitAtItsSuspensionPoint) {
  auto caught = std::make_shared<std::atomic<bool>>(false);
  auto h = spawn([](std::shared_ptr<std::atomic<bool>> flag) -> Task<int> {
    try {
      co_await sleep_for(1h);
    } catch (const boost::system::system_error& e) {
      *flag = e.code() == boost::asio::error::operation_aborted;
      // Passed on so the task ends as cancelled; swallowing it would run on to co_return 1.
      throw;
    }
    co_return 1;
  }(caught));
  h.abort();
  EXPECT_EQ(block_on(h.join()), std::nullopt);
  EXPECT_TRUE(*caught);
  EXPECT_TRUE(h.is_finished());
}

TEST(Spawn, AbortEndsARaceOfTwoWaits) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto never = std::make_shared<Notify>();
  auto h = spawn([](std::shared_ptr<Notify> n) -> Task<int> {
    co_await (n->notified() || sleep_for(1h));
    co_return 1;
  }(never));
  std::this_thread::sleep_for(20ms);  // let the task reach the race
  h.abort();
  EXPECT_EQ(block_on(h.join()), std::nullopt);
}

TEST(Spawn, AbortAfterTheEndKeepsTheResult) {
  auto h = spawn([]() -> Task<int> { co_return 5; }());
  // Wait for the end without join(), which would hand the value out.
  while (!h.is_finished()) std::this_thread::yield();
  h.abort();
  EXPECT_EQ(block_on(h.join()), 5);
}

TEST(Spawn, VoidTaskJoinTellsWhetherItCompleted) {
  auto gate = std::make_shared<Notify>();
  auto done = spawn([]() -> Task<void> { co_return; }());
  auto stuck = spawn([](std::shared_ptr<Notify> g) -> Task<void> { co_await g->notified(); }(gate));
  stuck.abort();
  EXPECT_TRUE(block_on(done.join()));
  EXPECT_FALSE(block_on(stuck.join()));
}

TEST(Spawn, DroppingTheHandleLeavesTheTaskRunning) {
  auto gate = std::make_shared<Notify>();
  auto [tx, rx] = oneshot<int>();
  {
    // The task owns the sender. Had dropping h aborted it, the sender would have gone too and recv
    // would yield nullopt instead of 1.
    auto h = spawn([](std::shared_ptr<Notify> g, OneshotSender<int> out) -> Task<void> {
      co_await g->notified();
      out.send(1);
    }(gate, std::move(tx)));
  }
  gate->notify_one();
  EXPECT_EQ(block_on(rx.recv()), 1);
}

TEST(Spawn, AbortOnDropAbortsTheTask) {
  auto gate = std::make_shared<Notify>();
  auto [tx, rx] = oneshot<int>();
  {
    auto guard = spawn([](std::shared_ptr<Notify> g, OneshotSender<int> out) -> Task<void> {
      co_await g->notified();
      out.send(1);
    }(gate, std::move(tx))).abort_on_drop();
  }
  // The aborted task drops its sender without sending.
  EXPECT_EQ(block_on(rx.recv()), std::nullopt);
}

TEST(SpawnDeathTest, ExceptionEscapingADetachedTaskEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sleep keeps the child alive long enough for the task to run; a child that survives it
  // fails the test.
  EXPECT_DEATH(
      {
        spawn_detached([]() -> Task<void> {
          throw std::runtime_error("lost invariant");
          co_return;
        }());
        std::this_thread::sleep_for(10s);
      },
      "exception escaped a detached task: lost invariant");
}

TEST(SpawnDeathTest, FailureOfASpawnedTaskEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto h = spawn([]() -> Task<int> {
          throw std::runtime_error("bad state");
          co_return 0;
        }());
        block_on(h.join());
      },
      "exception escaped a spawned task: bad state");
}

// At exit the blocking pool is drained, not destroyed: a task that hands it a job after the
// drain (here while a later-built part of the process takes a moment to end, before the io
// threads stop) must find a pool that keeps the job, not freed memory.
TEST(BlockingExitDeathTest, AJobHandedOverAfterTheDrainAtExitIsKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        block_on(sleep_for(1ms));  // the io threads first
        static const struct SlowToEnd {
          ~SlowToEnd() { std::this_thread::sleep_for(150ms); }
        } slow;
        (void)slow;
        block_on(blocking([] {}));  // then the blocking pool: at exit it ends before `slow`
        spawn_detached([]() -> Task<void> {
          // Exit starts about 20 ms in, and slow then holds it for 150 ms. The first sleep ends at
          // about 30 ms, so its job reaches the pool after the drain.
          for (;;) {  // mostly between two jobs when the drain comes
            co_await sleep_for(30ms);
            co_await blocking([] {});
          }
        }());
        std::this_thread::sleep_for(20ms);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SpawnDetached, RunsToCompletion) {
  auto [tx, rx] = oneshot<int>();
  spawn_detached([](OneshotSender<int> out) -> Task<void> {
    co_await sleep_for(1ms);
    out.send(2);
  }(std::move(tx)));
  EXPECT_EQ(block_on(rx.recv()), 2);
}

}  // namespace
