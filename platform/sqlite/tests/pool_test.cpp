/*
 * Tests how the pool lends, queues, times out, expires and closes connections. Callers that must
 * wait run as spawned tasks, and a test lets them reach the queue before it releases a connection,
 * moves the clock or closes the pool. Limits are measured on a manual clock, so long idle times
 * and lifetimes pass at once. Short real sleeps only let the runtime's tasks make progress.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"
#include "tests/support/temp_dir.hpp"

namespace platform::sqlite {
namespace {

using namespace std::chrono_literals;
namespace rt = platform::rt;

class PoolTest : public ::testing::Test {
 protected:
  PoolOptions options(std::string name = "p.db") {
    PoolOptions o;
    o.path = dir_ / name;
    o.acquire_timeout = 200ms;
    // The pool reads time from clock_, so the 200 ms acquire timeout passes only when a test
    // advances it, however slowly the test runs.
    o.clock = clock_.clocks().steady;
    return o;
  }
  std::shared_ptr<Pool> open(PoolOptions o) {
    auto p = rt::block_on(Pool::open(std::move(o)));
    // The error is read only when the check fails; callers then get null and stop at their own
    // ASSERT.
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : nullptr;
  }
  static Result<PooledConnection, Error> acquire(const std::shared_ptr<Pool>& p) {
    return rt::block_on(p->acquire());
  }
  // The value of a one-row, one-column query on this connection.
  static std::string scalar(Connection& c, const std::string& sql) {
    // Errors come back as text, so a failed comparison shows the reason instead of just a wrong
    // value.
    auto st = c.prepare(sql);
    if (!st) return "error: " + st.error().display();
    auto row = st->step();
    if (!row) return "error: " + row.error().display();
    if (!*row) return "no row";
    // The value is JSON text: a string keeps its quotes, as in "wal", and an integer stands bare.
    return st->column_json(0).dump();
  }
  // Waits (on the runtime, not by sleeping a fixed time) until `n` callers are queued.
  static void wait_for_waiters(const Pool& p, std::size_t n) {
    while (p.waiting() < n) rt::block_on(rt::sleep_for(1ms));
  }

  rt::ManualClock clock_;  // the pool's time moves only when a test moves it
  kv_test::TempDir dir_;
};

TEST_F(PoolTest, OpenCreatesTheFileAndKeepsOneIdleConnection) {
  auto p = open(options());
  ASSERT_TRUE(p);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "p.db"));
  // Opening already makes one connection, so a bad path shows at open and not at the first
  // acquire.
  EXPECT_EQ(p->size(), 1u);
  EXPECT_EQ(p->idle(), 1u);
}

TEST_F(PoolTest, OpenFailsWithTheDatabaseError) {
  { std::ofstream(dir_ / "users") << "plain file"; }
  auto o = options();
  o.path = dir_ / "users" / "u.db";
  auto p = rt::block_on(Pool::open(o));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "error returned from database: (code: 14) unable to open database file");
}

TEST_F(PoolTest, PragmasRunOnEveryNewConnection) {
  auto o = options();
  o.pragmas = {{"journal_mode", "WAL"},   {"foreign_keys", "ON"},       {"synchronous", "NORMAL"},
               {"cache_size", "-65536"},  {"mmap_size", "536870912"},  {"temp_store", "MEMORY"}};
  auto p = open(o);
  ASSERT_TRUE(p);
  // Two held at once: the second is a connection the pool had to open.
  auto a = acquire(p);
  auto b = acquire(p);
  ASSERT_TRUE(a && b);
  for (Connection* c : {&a->get(), &b->get()}) {
    EXPECT_EQ(scalar(*c, "PRAGMA journal_mode"), "\"wal\"");
    EXPECT_EQ(scalar(*c, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(*c, "PRAGMA synchronous"), "1");
    EXPECT_EQ(scalar(*c, "PRAGMA cache_size"), "-65536");
    EXPECT_EQ(scalar(*c, "PRAGMA temp_store"), "2");
  }
  EXPECT_EQ(p->size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "p.db-wal"));
}

TEST_F(PoolTest, SeventhAcquireTimesOutWhileSixAreHeld) {
  auto p = open(options());
  ASSERT_TRUE(p);
  std::vector<PooledConnection> held;
  // options() leaves max_connections alone, so six is the default limit, and holding all six makes
  // the next caller wait.
  for (int i = 0; i < 6; ++i) {
    auto c = acquire(p);
    ASSERT_TRUE(c) << c.error().display();
    held.push_back(std::move(c).value());
  }
  // The pool is a parameter and not a capture: parameters are copied into the coroutine's frame,
  // while captures would die with the temporary lambda at the end of this statement.
  auto waiter = rt::spawn([](std::shared_ptr<Pool> pool) -> rt::Task<Result<PooledConnection, Error>> {
    co_return co_await pool->acquire();
  }(p));
  // The waiter must be queued before the clock moves, or its 200 ms would start from the later
  // time.
  wait_for_waiters(*p, 1);
  // After 199 ms the caller still waits; the last millisecond reaches the limit exactly, and that
  // is enough to time out.
  clock_.advance(p->options().acquire_timeout - 1ms);
  EXPECT_EQ(p->waiting(), 1u);
  clock_.advance(1ms);
  auto joined = rt::block_on(waiter.join());
  // The outer value says that the task finished; the Result within it is what acquire answered.
  ASSERT_TRUE(joined);
  auto seventh = std::move(joined).value();
  ASSERT_FALSE(seventh);
  EXPECT_EQ(seventh.error().kind, Error::Kind::PoolTimedOut);
  EXPECT_EQ(seventh.error().display(), "pool timed out while waiting for an open connection");
  EXPECT_EQ(p->waiting(), 0u);
  EXPECT_EQ(p->size(), 6u);
  // One connection goes back and can be lent again, so the timed-out caller has not kept a claim
  // on it.
  held.pop_back();
  EXPECT_TRUE(acquire(p));
}

TEST_F(PoolTest, WaitersAreServedInArrivalOrder) {
  auto o = options();
  // A single connection sends all four tasks through the same queue.
  o.max_connections = 1;
  o.acquire_timeout = 10s;
  auto p = open(o);
  ASSERT_TRUE(p);
  auto held = acquire(p);
  ASSERT_TRUE(held);

  struct Arrivals {
    // Tasks may resume on different threads, so the shared vector needs the lock.
    std::mutex m;
    std::vector<int> order;
  };
  auto arrivals = std::make_shared<Arrivals>();
  std::vector<rt::JoinHandle<bool>> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(rt::spawn([](std::shared_ptr<Pool> pool, int index, std::shared_ptr<Arrivals> seen) -> rt::Task<bool> {
      auto c = co_await pool->acquire();
      if (!c) co_return false;
      // The lock is declared after c and so is released before it. The index is recorded before
      // the connection goes back and the next waiter can run.
      std::lock_guard lock(seen->m);
      seen->order.push_back(index);
      co_return true;
    }(p, i, arrivals)));
    // Each task must be queued before the next is spawned; otherwise the arrival order would be
    // left to the scheduler.
    wait_for_waiters(*p, static_cast<std::size_t>(i) + 1);
  }
  held->release();
  for (auto& t : tasks) EXPECT_EQ(rt::block_on(t.join()), std::optional<bool>(true));
  EXPECT_EQ(arrivals->order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(p->size(), 1u);
}

TEST_F(PoolTest, CancelledWaiterLeavesTheQueue) {
  auto o = options();
  o.max_connections = 1;
  o.acquire_timeout = 10s;
  auto p = open(o);
  auto held = acquire(p);
  ASSERT_TRUE(held);
  auto waiter = rt::spawn([](std::shared_ptr<Pool> pool) -> rt::Task<void> { (void)co_await pool->acquire(); }(p));
  wait_for_waiters(*p, 1);
  waiter.abort();
  // An aborted task has no value to join. After that the queue must be empty, so that the released
  // connection goes to the next acquire and not to a caller that has gone.
  EXPECT_FALSE(rt::block_on(waiter.join()));
  EXPECT_EQ(p->waiting(), 0u);
  held->release();
  EXPECT_TRUE(acquire(p));
}

TEST_F(PoolTest, CloseHandsOutNothingAndClosesConnections) {
  auto o = options();
  o.pragmas = {{"journal_mode", "WAL"}};
  o.max_connections = 2;
  o.acquire_timeout = 10s;
  auto p = open(o);
  ASSERT_TRUE(p);
  // Both connections are lent, which is the limit set above; one stays busy through the close,
  // while the other becomes idle before it.
  auto busy = acquire(p);
  auto other = acquire(p);
  ASSERT_TRUE(busy && other);
  ASSERT_TRUE(busy->get().exec("CREATE TABLE t(a); INSERT INTO t VALUES (1)"));
  other->release();  // idle now
  auto held = acquire(p);  // both lent again: a third caller has to wait
  ASSERT_TRUE(held);
  auto waiter = rt::spawn([](std::shared_ptr<Pool> pool) -> rt::Task<std::string> {
    auto c = co_await pool->acquire();
    co_return c ? std::string("got one") : c.error().display();
  }(p));
  wait_for_waiters(*p, 1);
  held->release();  // goes straight to the waiter
  EXPECT_EQ(rt::block_on(waiter.join()), std::optional<std::string>("got one"));
  // The waiter's connection went back when its task ended, which leaves one idle and one busy.
  EXPECT_EQ(p->idle(), 1u);

  p->close();
  EXPECT_TRUE(p->is_closed());
  EXPECT_EQ(p->idle(), 0u);  // the idle one is closed at once
  EXPECT_EQ(p->size(), 1u);  // the busy one still works
  EXPECT_EQ(scalar(busy->get(), "SELECT count(*) FROM t"), "1");

  // Closed means refused at once: the clock stands still, so a caller that queued here would never
  // time out.
  auto after = acquire(p);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "attempted to acquire a connection on a closed pool");

  busy->release();
  // On a closed pool a returned connection is closed instead of kept idle.
  EXPECT_EQ(p->size(), 0u);
  // The last connection to close folds the log back into the file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "p.db-wal"));
}

TEST_F(PoolTest, WaiterFailsWhenThePoolCloses) {
  auto o = options();
  o.max_connections = 1;
  o.acquire_timeout = 10s;
  auto p = open(o);
  auto held = acquire(p);
  ASSERT_TRUE(held);
  auto waiter = rt::spawn([](std::shared_ptr<Pool> pool) -> rt::Task<std::string> {
    auto c = co_await pool->acquire();
    co_return c ? std::string("got one") : c.error().display();
  }(p));
  wait_for_waiters(*p, 1);
  // The connection is still held and the clock does not move, so only the close can end the wait.
  p->close();
  EXPECT_EQ(rt::block_on(waiter.join()),
            std::optional<std::string>("attempted to acquire a connection on a closed pool"));
}

// Checks both limits at their edges: 599999 ms idle keeps a connection and 600000 ms does not, and
// the lifetime behaves alike at 1800000 ms. A connection past its lifetime when returned is closed
// right then, hence size 0. In the last case 1500 s lent and 300 s idle make 1800 s together, with
// the idle limit not reached.
TEST_F(PoolTest, LimitsReplaceIdleAndOldConnections) {
  // A temp table lives and dies with its connection: it tells a reused one from a new one.
  struct Case {
    const char* name;
    std::chrono::milliseconds held_for, idle_for;  // with the default limits (600 s idle, 1800 s in all)
    bool reused;
    std::size_t size_after_release;
  } cases[] = {
      {"defaults", 0ms, 0ms, true, 1},
      {"idle limit not reached", 0ms, 599999ms, true, 1},
      {"idle limit passed", 0ms, 600000ms, false, 1},
      {"lifetime not reached", 1799999ms, 0ms, true, 1},
      {"lifetime passed while lent", 1800000ms, 0ms, false, 0},
      {"lifetime passed while idle", 1500000ms, 300000ms, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file and pool, so no connection carries over from the case before.
    auto o = options(std::string(c.name) + ".db");
    auto p = open(o);
    ASSERT_TRUE(p);
    {
      auto a = acquire(p);
      ASSERT_TRUE(a);
      ASSERT_TRUE(a->get().exec("CREATE TEMP TABLE marker(x)"));
      // The clock moves while the connection is lent, so its age at the return is held_for.
      clock_.advance(c.held_for);
    }
    EXPECT_EQ(p->size(), c.size_after_release);
    clock_.advance(c.idle_for);
    auto b = acquire(p);
    ASSERT_TRUE(b);
    EXPECT_EQ(scalar(b->get(), "SELECT count(*) FROM temp.sqlite_master WHERE name = 'marker'"),
              c.reused ? "1" : "0");
    // An expired connection is replaced, not kept beside the new one.
    EXPECT_EQ(p->size(), 1u);
  }
}

TEST_F(PoolTest, OpenTransactionIsRolledBackOnReturn) {
  auto p = open(options());
  ASSERT_TRUE(p);
  {
    auto a = acquire(p);
    ASSERT_TRUE(a);
    // The table is created before BEGIN and so outlives the rollback; the count is then 0 rather
    // than an error.
    ASSERT_TRUE(a->get().exec("CREATE TABLE t(a); BEGIN; INSERT INTO t VALUES (1)"));
  }
  auto b = acquire(p);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->get().autocommit());
  EXPECT_EQ(scalar(b->get(), "SELECT count(*) FROM t"), "0");
  // Still one connection: it was cleaned up and kept, not replaced.
  EXPECT_EQ(p->size(), 1u);
}

TEST_F(PoolTest, RunExecutesOnTheBlockingPoolAndGivesTheConnectionBack) {
  auto p = open(options());
  ASSERT_TRUE(p);
  auto r = rt::block_on(p->run([](Connection& c) -> Result<std::int64_t, Error> {
    if (auto e = c.exec("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2)"); !e) return err(e.error());
    return c.total_changes();
  }));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, 2);
  // The connection is idle again by the time the result arrives.
  EXPECT_EQ(p->idle(), 1u);
  auto bad = rt::block_on(p->run([](Connection& c) -> Result<int, Error> {
    if (auto e = c.exec("INSERT INTO nope VALUES (1)"); !e) return err(e.error());
    return 0;
  }));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "error returned from database: (code: 1) no such table: nope");
  p->close();
  auto closed = rt::block_on(p->run([](Connection&) -> Result<int, Error> { return 0; }));
  // The callback would have returned 0, so a failure shows that it never ran.
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, Error::Kind::PoolClosed);
}

// run_here lends only what acquire would lend without waiting, so it never passes a queued caller.
TEST_F(PoolTest, RunHereRunsOnTheCallingThreadOnlyWhenNothingWaits) {
  auto o = options();
  o.max_connections = 1;
  auto p = open(o);
  ASSERT_TRUE(p);
  // The answer has two layers: an empty outer one means that nothing could be lent without
  // waiting, and otherwise it holds the callback's own Result.
  auto here = [&p] {
    // The thread id is taken as the lambda is created, on the calling thread, and compared inside
    // the run.
    return p->run_here([caller = std::this_thread::get_id()](Connection& c) -> Result<bool, Error> {
      if (auto e = c.exec("CREATE TABLE IF NOT EXISTS t(a)"); !e) return err(e.error());
      return std::this_thread::get_id() == caller;
    });
  };
  auto idle = here();
  ASSERT_TRUE(idle);
  ASSERT_TRUE(*idle) << idle->error().display();
  EXPECT_TRUE(**idle) << "on the calling thread";
  EXPECT_EQ(p->idle(), 1u) << "given back";

  auto held = acquire(p);
  ASSERT_TRUE(held);
  EXPECT_FALSE(here()) << "every connection lent";
  auto waiter = rt::spawn([](std::shared_ptr<Pool> pool) -> rt::Task<Result<PooledConnection, Error>> {
    co_return co_await pool->acquire();
  }(p));
  wait_for_waiters(*p, 1);
  held->release();  // straight to the waiter
  auto served = rt::block_on(waiter.join());
  ASSERT_TRUE(served && *served);
  // The waiter's task has ended, but served still owns the connection, so nothing is free until it
  // is released.
  EXPECT_FALSE(here()) << "lent to the waiter";
  served->value().release();
  EXPECT_TRUE(here());

  // A run that fails gives its connection back; a closed pool answers at once.
  auto bad = p->run_here([](Connection& c) -> Result<int, Error> {
    if (auto e = c.exec("INSERT INTO nope VALUES (1)"); !e) return err(e.error());
    return 0;
  });
  ASSERT_TRUE(bad);
  ASSERT_FALSE(*bad);
  EXPECT_EQ(bad->error().display(), "error returned from database: (code: 1) no such table: nope");
  EXPECT_EQ(p->idle(), 1u);
  p->close();
  auto closed = here();
  // Unlike the case of every connection being lent, a closed pool gives a filled outer value with
  // the error inside.
  ASSERT_TRUE(closed);
  ASSERT_FALSE(*closed);
  EXPECT_EQ(closed->error().kind, Error::Kind::PoolClosed);
}

}  // namespace
TEST_F(PoolTest, IdleConnectionsAreClosedByTimeWithoutAnotherCall) {
  auto p = open(options());
  ASSERT_TRUE(p);
  {
    // Holding three at once forces three connections. They all go back when the vector dies, at
    // the same clock time, so they reach the idle limit together.
    std::vector<PooledConnection> held;
    for (int i = 0; i < 3; ++i) {
      auto c = rt::block_on(p->acquire());
      ASSERT_TRUE(c);
      held.push_back(std::move(c).value());
    }
  }
  ASSERT_EQ(p->idle(), 3u);
  // Just short of the idle limit nothing closes; at it, every idle connection does.
  clock_.advance(p->options().idle_timeout - 1ms);
  // Real time passes here while the manual clock stands 1 ms short of the limit.
  rt::block_on(rt::sleep_for(20ms));  // a reaper woken early would act now
  EXPECT_EQ(p->size(), 3u);
  clock_.advance(1ms);
  // Closing happens in the background after the clock moves, so the test polls. The bound of 1000
  // rounds turns a missing close into a failed check instead of a hang.
  for (int i = 0; i < 1000 && p->size() > 0; ++i) rt::block_on(rt::sleep_for(1ms));
  EXPECT_EQ(p->size(), 0u);
  EXPECT_EQ(p->idle(), 0u);
  // The pool still lends: a new connection is opened on demand, and timed again.
  auto again = rt::block_on(p->acquire());
  ASSERT_TRUE(again);
  again->release();
  EXPECT_EQ(p->size(), 1u);
  // With the default limits this is 1800 s, past the 600 s idle limit too, so the connection is
  // due by either one.
  clock_.advance(p->options().max_lifetime);
  for (int i = 0; i < 1000 && p->size() > 0; ++i) rt::block_on(rt::sleep_for(1ms));
  EXPECT_EQ(p->size(), 0u);
}

}  // namespace platform::sqlite
