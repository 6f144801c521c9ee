/*
 * Checks the two channels: watch, where each receiver compares its own seen mark with the version
 * last sent, and oneshot, which delivers a single value. Both must report a vanished sender as an
 * ordinary result, not as an error or an endless wait. The abort cases run on a strand, so that
 * the cancellation lands before the woken waiter resumes, and then check that the value can still
 * be received.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/support.hpp"
#include "platform/runtime/watch.hpp"

namespace {

using namespace platform::rt;
using rt_test::yield_now;

TEST(Watch, ReceiversSeeTheLatestValueOnce) {
  auto [tx, rx] = watch_channel<int>(1);
  auto other = rx;
  EXPECT_FALSE(rx.has_changed());  // the initial value counts as seen
  EXPECT_EQ(rx.borrow(), 1);
  tx.send(2);
  // Two sends make version 2 while both receivers have seen 0, so one changed() jumps to 2 and the
  // value 2 is skipped.
  tx.send(3);
  EXPECT_EQ(tx.borrow(), 3);
  for (auto* r : {&rx, &other}) {
    EXPECT_TRUE(r->has_changed());
    EXPECT_TRUE(block_on(r->changed()));
    EXPECT_FALSE(r->has_changed());
    EXPECT_EQ(r->borrow(), 3);
  }
  // A copy starts from what its source has seen.
  tx.send(4);
  auto copy = rx;
  EXPECT_TRUE(copy.has_changed());
}

TEST(Watch, SenderDropIsSeenByEveryWaitingReceiver) {
  auto [tx, rx] = watch_channel<std::string>("x");
  // The optional lets the thread destroy the sender at a chosen moment.
  std::optional<WatchSender<std::string>> sender(std::move(tx));
  std::vector<JoinHandle<bool>> waiters;
  std::vector<WatchReceiver<std::string>> receivers(4, rx);
  // Each changed() updates the seen mark inside its own receiver, so the vector must stay in place
  // until the tasks are joined.
  for (auto& r : receivers) waiters.push_back(spawn(r.changed()));
  std::thread t([&] { sender.reset(); });
  for (auto& w : waiters) EXPECT_EQ(block_on(w.join()), std::optional<bool>(false));
  t.join();
  EXPECT_EQ(rx.borrow(), "x");  // the last value stays readable
}

TEST(Watch, ValueSentBeforeTheDropIsStillReported) {
  auto [tx, rx] = watch_channel<int>(0);
  tx.send(1);
  { auto gone = std::move(tx); }
  // changed() compares versions before it looks at the sender: 1 against 0 gives true, then 1
  // against 1 with no sender gives false.
  EXPECT_TRUE(block_on(rx.changed()));
  EXPECT_EQ(rx.borrow(), 1);
  EXPECT_FALSE(block_on(rx.changed()));
}

TEST(Watch, AbortedWaiterDoesNotMarkTheValueSeen) {
  auto [tx, rx] = watch_channel<int>(0);
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    auto waiter = platform::rt::detail::spawn_on<bool>(strand, rx.changed());
    co_await yield_now();
    waiter.abort();
    tx.send(1);  // wakes the waiter; the abort lands before it resumes
    // The cancellation check throws before the loop can update the seen mark, so the value stays
    // unseen.
    EXPECT_EQ(co_await waiter.join(), std::nullopt);
  });
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(block_on(rx.changed()));
}

TEST(Oneshot, DeliversTheValueOnce) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(std::make_unique<int>(4))); });
  auto v = block_on(rx.recv());
  t.join();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 4);
  EXPECT_EQ(block_on(rx.recv()), std::nullopt);
}

TEST(Oneshot, EndsWhenTheSenderIsDroppedWithoutSending) {
  auto [tx, rx] = oneshot<int>();
  auto h = spawn(rx.recv());
  std::thread t([tx = std::move(tx)] {});
  t.join();
  // The outer optional says that the task completed, the inner one that no value came.
  EXPECT_EQ(block_on(h.join()), std::optional<std::optional<int>>(std::optional<int>()));
}

TEST(Oneshot, SendFailsWhenTheReceiverIsGone) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  { auto gone = std::move(rx); }
  auto v = std::make_shared<int>(1);
  EXPECT_FALSE(tx.send(v));
  EXPECT_EQ(v.use_count(), 1);  // not kept by the channel
  EXPECT_FALSE(tx.send(v));     // a spent sender stays spent
}

TEST(Oneshot, AbortedReceiverLeavesTheValueForTheNextRecv) {
  auto [tx, rx] = oneshot<int>();
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    auto waiter = platform::rt::detail::spawn_on<std::optional<int>>(strand, rx.recv());
    co_await yield_now();
    waiter.abort();
    tx.send(8);
    EXPECT_EQ(co_await waiter.join(), std::nullopt);
  });
  EXPECT_EQ(block_on(rx.recv()), 8);
}

}  // namespace
