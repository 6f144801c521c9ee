#include "platform/runtime/device_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/runtime/tests/support.hpp"

namespace {

using namespace platform::rt;
using platform::rt::detail::spawn_on;
using rt_test::yield_now;
using namespace std::chrono_literals;

// Device calls that hang until the test lets them go, and what the calls saw.
struct Devices {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int hung = 0;
  int running = 0;
  int most_running = 0;
  std::vector<int> order;  // the calls that did not hang, in the order they ran

  void hang() {
    std::unique_lock lock(m);
    enter();
    ++hung;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --running;
  }
  void call(int i) {
    std::lock_guard lock(m);
    enter();
    order.push_back(i);
    --running;
  }
  void wait_hung(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return hung == n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  int calls_run() {
    std::lock_guard lock(m);
    return static_cast<int>(order.size());
  }

 private:
  void enter() {
    ++running;
    if (running > most_running) most_running = running;
  }
};

std::vector<JoinHandle<void>> hang_all(DevicePool& pool, const std::shared_ptr<Devices>& d) {
  std::vector<JoinHandle<void>> hung;
  for (unsigned i = 0; i < pool.threads(); ++i) hung.push_back(spawn(pool.run([d] { d->hang(); })));
  d->wait_hung(static_cast<int>(pool.threads()));
  return hung;
}

void join_all(std::vector<JoinHandle<void>>& handles) {
  for (auto& h : handles) EXPECT_TRUE(block_on(h.join()));
}

// As many devices hang as the blocking pool has threads: had they taken its threads, the
// database's call would wait for them.
TEST(DevicePool, HungDeviceCallsLeaveTheBlockingPoolToTheDatabase) {
  DevicePool pool(platform::rt::detail::blocking_pool().threads());
  auto d = std::make_shared<Devices>();
  auto hung = hang_all(pool, d);

  auto done = std::make_shared<std::promise<int>>();
  auto answer = done->get_future();
  spawn_blocking([done] { done->set_value(42); });
  bool answered = answer.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the database waited for the devices";

  d->release();
  join_all(hung);
  EXPECT_EQ(answer.get(), 42);
}

// The waiting calls are posted from one strand, so their arrival order is known.
TEST(DevicePool, CallsBeyondItsThreadsWaitTheirTurnAndRunWhenAThreadFrees) {
  constexpr int kWaiting = 6;
  DevicePool pool(2);
  auto d = std::make_shared<Devices>();
  auto hung = hang_all(pool, d);

  auto waiting = rt_test::on_strand<std::vector<JoinHandle<void>>>([&](auto strand) -> Task<std::vector<JoinHandle<void>>> {
    std::vector<JoinHandle<void>> calls;
    for (int i = 0; i < kWaiting; ++i) {
      calls.push_back(spawn_on<void>(strand, pool.run([d, i] { d->call(i); })));
      co_await yield_now(1);
    }
    co_return calls;
  });
  EXPECT_EQ(d->calls_run(), 0) << "a call ran while every device thread was held";

  // One thread comes free; the other stays hung, so the waiting calls share the free one.
  {
    std::lock_guard lock(d->m);
    d->open = true;
    d->cv.notify_one();
  }
  join_all(waiting);
  std::vector<int> want;
  for (int i = 0; i < kWaiting; ++i) want.push_back(i);
  EXPECT_EQ(d->order, want);
  EXPECT_EQ(d->most_running, 2);

  d->release();
  join_all(hung);
}

TEST(DevicePool, TheProcessWidePoolPassesResultsAndExceptions) {
  auto p = block_on(device_blocking([] { return std::make_unique<int>(5); }));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, 5);
  EXPECT_THROW(block_on(device_blocking([] { throw std::runtime_error("printer"); })), std::runtime_error);
  EXPECT_FALSE(configure(Options{})) << "the pool is already running with its size";
}

}  // namespace
