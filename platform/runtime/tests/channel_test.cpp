/*
 * Tests of the unbounded channel: delivery order, peak depth, how each end learns that the other
 * is gone, and what cancellation does to a queued value. Single-threaded cases call the channel
 * directly and use block_on for recv(); the others run a consumer task against producer threads. A
 * consumer loop ends when recv() yields nullopt, so those tests must drop every sender or close
 * the receiver before they wait for the result.
 */
#include "platform/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/support.hpp"

namespace {

using namespace platform::rt;
using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using rt_test::yield_now;

TEST(Channel, DeliversInOrderAndTryRecvDoesNotWait) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send(i));
  EXPECT_EQ(rx.try_recv(), 0);
  auto rest = block_on([](Receiver<int>& in) -> Task<std::vector<int>> {
    std::vector<int> got;
    // The dereference relies on a value being there: try_recv() took 0, so exactly 1 to 4 remain.
    // A fifth recv() would wait for good, as tx is still alive.
    for (int i = 0; i < 4; ++i) got.push_back(*co_await in.recv());
    co_return got;
  }(rx));
  EXPECT_EQ(rest, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Channel, PeakDepthIsTheLongestTheQueueWasAcrossEverySender) {
  auto [tx, rx] = unbounded_channel<int>();
  auto copy = tx;
  EXPECT_EQ(tx.peak_depth(), 0u);
  tx.send(1);
  copy.send(2);
  EXPECT_EQ(rx.try_recv(), 1);
  // The depth has gone 1, 2, 1 and is now 2.
  tx.send(3);  // two queued again, not three
  EXPECT_EQ(copy.peak_depth(), 2u);
  while (rx.try_recv()) {
  }
  tx.send(4);
  // The queue was emptied and holds one value, yet the peak stays at 2: draining does not reset
  // it.
  EXPECT_EQ(tx.peak_depth(), 2u);
  rx.close();
  EXPECT_FALSE(tx.send(5));
  EXPECT_EQ(tx.peak_depth(), 2u);
}

// Collects values until recv() reports the end, so it returns only if the receiver is closed or
// the senders are gone. It holds a reference: rx must outlive the task.
Task<std::vector<std::string>> drain(Receiver<std::string>& rx) {
  std::vector<std::string> got;
  while (auto v = co_await rx.recv()) got.push_back(*v);
  co_return got;
}

TEST(Channel, SendFailsOnceTheReceiverIsClosedOrGone) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "receiver dropped" : "receiver closed");
    auto [tx, r] = unbounded_channel<std::string>();
    // Held in an optional so that one of the two cases can destroy the receiver midway.
    std::optional<Receiver<std::string>> rx(std::move(r));
    ASSERT_TRUE(tx.send("queued"));
    EXPECT_FALSE(tx.is_closed());
    if (drop)
      rx.reset();
    else
      rx->close();
    EXPECT_FALSE(tx.send("after"));
    EXPECT_TRUE(tx.is_closed());
    EXPECT_TRUE(Sender<std::string>(tx).is_closed());
    // A closed receiver still hands out what was queued before, then ends.
    if (rx) {
      EXPECT_EQ(block_on(drain(*rx)), std::vector<std::string>{"queued"});
    }
  }
}

TEST(Channel, RecvDrainsTheQueueAfterEverySenderIsGone) {
  auto [tx, rx] = unbounded_channel<std::string>();
  tx.send("a");
  tx.send("b");
  { auto last = std::move(tx); }
  EXPECT_EQ(block_on(drain(rx)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(block_on(rx.recv()), std::nullopt);  // stays ended
}

TEST(Channel, RecvEndsOnlyWhenTheLastSenderCopyIsDropped) {
  auto [tx, rx] = unbounded_channel<int>();
  std::optional<Sender<int>> a(std::move(tx));
  std::optional<Sender<int>> b(*a);
  a.reset();
  EXPECT_FALSE(b->is_closed());
  // The receiver is passed as a parameter, not captured: the closure dies at the end of this
  // statement, while the coroutine may still be running.
  auto h = spawn([](Receiver<int> in) -> Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await in.recv()) got.push_back(*v);
    co_return got;
  }(std::move(rx)));
  std::thread t([&] {
    b->send(7);
    b.reset();
  });
  auto got = block_on(h.join());
  // Joined before the ASSERT, which returns from the test on failure: destroying a std::thread
  // that is still joinable terminates the process.
  t.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<int>{7});
}

TEST(Channel, DroppingTheReceiverDropsQueuedValues) {
  auto [tx, rx] = unbounded_channel<std::shared_ptr<int>>();
  auto v = std::make_shared<int>(1);
  tx.send(v);
  // One reference is v, the other is the copy in the queue.
  EXPECT_EQ(v.use_count(), 2);
  { auto gone = std::move(rx); }
  EXPECT_EQ(v.use_count(), 1);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 6, kEach = 2000;
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  auto consumer = spawn([](Receiver<std::pair<int, int>> in) -> Task<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    while (auto v = co_await in.recv()) {
      // The empty vector cannot equal the expected six entries of 2000, so a reordering fails the
      // final comparison.
      if (v->second != next[v->first]) co_return std::vector<int>{};  // out of order
      ++next[v->first];
    }
    co_return next;
  }(std::move(rx)));
  {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([p, tx = tx] {
        for (int i = 0; i < kEach; ++i) tx.send({p, i});
      });
    for (auto& t : producers) t.join();
    // The producers' copies are not the only senders. Unless this one goes too, the consumer never
    // sees the end and the join below hangs.
    auto drop = std::move(tx);
  }
  auto got = block_on(consumer.join());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<int>(kProducers, kEach));
}

// A stored recv() task belongs to the channel, not to the Receiver object it came from.
TEST(Channel, StoredRecvTaskOutlivesItsReceiverObject) {
  auto [tx, rx] = unbounded_channel<int>();
  auto pending = rx.recv();
  auto moved = std::move(rx);
  // An awaitable starts only when it is awaited or spawned, so the pending task first runs inside
  // block_on, after rx was moved from.
  tx.send(3);
  EXPECT_EQ(block_on(std::move(pending)), 3);
}

TEST(Channel, AbortedReceiverTakesNothing) {
  auto [tx, receiver] = unbounded_channel<int>();
  auto rx = std::make_shared<Receiver<int>>(std::move(receiver));
  auto h = spawn([](std::shared_ptr<Receiver<int>> in) -> Task<int> { co_return *co_await in->recv(); }(rx));
  h.abort();
  EXPECT_EQ(block_on(h.join()), std::nullopt);
  // Sent only after join() has reported the abort, so a waiter left behind by the aborted task
  // would show up as a missing value.
  tx.send(5);
  EXPECT_EQ(rx->try_recv(), 5);
}

// The wake-up is already on its way when the cancellation lands: the value must stay queued.
TEST(Channel, ReceiverCancelledAfterItsWakeUpLeavesTheValueQueued) {
  auto [tx, receiver] = unbounded_channel<int>();
  auto rx = std::make_shared<Receiver<int>>(std::move(receiver));
  auto left = rt_test::on_strand<std::optional<int>>([&](auto strand) -> Task<std::optional<int>> {
    auto waiter = platform::rt::detail::spawn_on<int>(strand, [](std::shared_ptr<Receiver<int>> in) -> Task<int> {
      co_return *co_await in->recv();
    }(rx));
    // Gives the waiter, which shares this strand, a turn to reach its recv() before the abort.
    co_await yield_now();
    waiter.abort();  // queued behind nothing yet; lands after the wake-up below
    tx.send(9);
    EXPECT_EQ(co_await waiter.join(), std::nullopt);
    co_return rx->try_recv();
  });
  EXPECT_EQ(left, 9);
}

// Racing recv() against a timer must neither lose nor duplicate a value.
TEST(Channel, RecvRacedWithATimerLosesNothing) {
  constexpr int kCount = 3000;
  auto [tx, rx] = unbounded_channel<int>();
  auto consumer = spawn([](Receiver<int> in) -> Task<std::vector<int>> {
    std::vector<int> got;
    for (;;) {
      auto r = co_await (in.recv() || sleep_for(std::chrono::microseconds(50)));
      // Index 1 means the timer won. A value taken by the losing recv() would vanish here and show
      // up below as a wrong size.
      if (r.index() == 1) continue;
      auto v = std::get<0>(r);
      if (!v) break;
      got.push_back(*v);
    }
    co_return got;
  }(std::move(rx)));
  // The thread owns the only sender, so the channel ends when the producer does and the consumer's
  // loop can break.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kCount; ++i) {
      tx.send(i);
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  producer.join();
  auto got = block_on(consumer.join());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ((*got)[i], i);
}

}  // namespace
