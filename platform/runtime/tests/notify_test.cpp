/*
 * Checks that notify_one wakes a single waiter, in arrival order, and that notifications sent
 * while nobody waits are stored as one. The cases spawn a waiter, on a strand where the order
 * matters, then notify and look at the join result: true for a completed wait, false for an
 * aborted one. A notification must survive a cancelled waiter, so those tests end by letting
 * another wait complete.
 */
#include "platform/runtime/notify.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/support.hpp"

namespace {

using namespace platform::rt;
using rt_test::yield_now;

// Takes the shared_ptr by value so the coroutine frame keeps the Notify alive while it waits.
Task<void> wait_on(std::shared_ptr<Notify> n) { co_await n->notified(); }

TEST(Notify, NotificationsWithoutAWaiterMergeIntoOnePermit) {
  auto n = std::make_shared<Notify>();
  n->notify_one();
  n->notify_one();
  n->notify_one();
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    co_await n->notified();  // the stored permit: no suspension needed
    auto second = platform::rt::detail::spawn_on<void>(strand, wait_on(n));
    co_await yield_now();
    EXPECT_FALSE(second.is_finished());  // the other two notifications were merged
    n->notify_one();
    EXPECT_TRUE(co_await second.join());
  });
}

TEST(Notify, WakesWaitersOneAtATimeInOrder) {
  auto n = std::make_shared<Notify>();
  auto order = std::make_shared<std::vector<int>>();
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    std::vector<JoinHandle<void>> ws;
    for (int i = 0; i < 3; ++i)
      ws.push_back(platform::rt::detail::spawn_on<void>(
          strand, [](std::shared_ptr<Notify> gate, std::shared_ptr<std::vector<int>> seen, int index) -> Task<void> {
            co_await gate->notified();
            seen->push_back(index);
          }(n, order, i)));
    co_await yield_now();
    for (int i = 0; i < 3; ++i) {
      n->notify_one();
      co_await yield_now();
      // One more entry per notification: waking several waiters at once would make the size too
      // large.
      EXPECT_EQ(order->size(), static_cast<std::size_t>(i + 1));
    }
    for (auto& w : ws) co_await w.join();
  });
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
}

// A stored wait belongs to the notification's state, not to the Notify object.
TEST(Notify, StoredWaitOutlivesTheNotify) {
  auto n = std::make_unique<Notify>();
  auto pending = n->notified();
  n->notify_one();
  n.reset();
  block_on(std::move(pending));  // completes: the permit was kept
}

TEST(Notify, WaiterWokenFromAPlainThread) {
  auto n = std::make_shared<Notify>();
  auto h = spawn(wait_on(n));
  // May run before or after the task starts waiting; a notification with no waiter is stored, so
  // both orders complete the join.
  std::thread t([&] { n->notify_one(); });
  EXPECT_TRUE(block_on(h.join()));
  t.join();
}

TEST(Notify, AbortedWaiterLeavesTheNotificationStored) {
  auto n = std::make_shared<Notify>();
  auto h = spawn(wait_on(n));
  h.abort();
  EXPECT_FALSE(block_on(h.join()));
  n->notify_one();
  block_on(n->notified());  // completes at once: the permit was kept
}

TEST(Notify, NotificationGrantedToACancelledWaiterPassesOn) {
  auto n = std::make_shared<Notify>();
  rt_test::on_strand<void>([&](auto strand) -> Task<void> {
    auto first = platform::rt::detail::spawn_on<void>(strand, wait_on(n));
    // Queues first ahead of second, so the notification is granted to first.
    co_await yield_now();
    auto second = platform::rt::detail::spawn_on<void>(strand, wait_on(n));
    co_await yield_now();
    first.abort();
    n->notify_one();  // granted to `first`, which is cancelled before it resumes
    EXPECT_FALSE(co_await first.join());
    EXPECT_TRUE(co_await second.join());
  });
}

}  // namespace
