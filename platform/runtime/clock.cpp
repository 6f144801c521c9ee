/*
 * Implements the steady and wall clocks twice: once on std::chrono and an asio timer, once on a
 * state that the manual views share with the ManualClock that made them. A manual sleeper queues
 * in that state under its mutex; advance() moves both times and wakes the whole queue, and a
 * sleeper that is still early parks again. Sleeping depends on the steady time alone.
 */
#include "platform/runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "platform/runtime/detail/wait_list.hpp"

namespace platform::rt {

namespace detail {
struct ManualClockState {
  mutable std::mutex m;
  std::chrono::steady_clock::time_point steady;
  std::chrono::system_clock::time_point wall;
  detail::WaitList sleepers;  // every sleeper checks its own time again when woken

  std::chrono::steady_clock::time_point steady_now() const {
    std::lock_guard lock(m);
    return steady;
  }
  std::chrono::system_clock::time_point wall_now() const {
    std::lock_guard lock(m);
    return wall;
  }
};
}  // namespace detail

namespace {
class SystemSteady final : public SteadyClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  Task<void> sleep_until(std::chrono::steady_clock::time_point at) const override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};
class SystemWall final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

class ManualSteady final : public SteadyClock {
 public:
  explicit ManualSteady(std::shared_ptr<detail::ManualClockState> s) : s_(std::move(s)) {}
  std::chrono::steady_clock::time_point now() const override { return s_->steady_now(); }
  Task<void> sleep_until(std::chrono::steady_clock::time_point at) const override {
    // Read when the task first runs, so the view must still exist then; afterwards this copy in
    // the frame keeps the state alive.
    auto s = s_;
    // With steady at 0 s and `at` at 10 s, advance(4 s) wakes the task, 4 < 10 parks it again, and
    // advance(6 s) lets it return.
    for (;;) {
      if (s->steady_now() >= at) co_return;
      // park() runs the predicate with `m` held, so it reads `steady` directly; steady_now() would
      // lock the same mutex twice.
      auto parked = detail::park(s, s->m, s->sleepers, [st = s.get(), at] { return st->steady >= at; });
      co_await std::move(parked);
      detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
  }

 private:
  std::shared_ptr<detail::ManualClockState> s_;
};
class ManualWall final : public WallClock {
 public:
  explicit ManualWall(std::shared_ptr<const detail::ManualClockState> s) : s_(std::move(s)) {}
  std::chrono::system_clock::time_point now() const override { return s_->wall_now(); }

 private:
  std::shared_ptr<const detail::ManualClockState> s_;
};
}  // namespace

Clocks system_clocks() {
  static const Clocks clocks{std::make_shared<SystemSteady>(), std::make_shared<SystemWall>()};
  return clocks;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall_start,
                         std::chrono::steady_clock::time_point steady_start)
    : state_(std::make_shared<detail::ManualClockState>()) {
  state_->wall = wall_start;
  state_->steady = steady_start;
}

void ManualClock::advance(std::chrono::steady_clock::duration d) {
  detail::Wakeups wake;
  std::lock_guard lock(state_->m);
  state_->steady += d;
  // Rounds toward zero where system_clock ticks are coarser: with 100 ns ticks, 150 ns moves the
  // wall by 100 ns.
  state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  state_->sleepers.wake_all(wake);
}

void ManualClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(state_->m);
  state_->wall = t;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  return state_->steady_now();
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  return state_->wall_now();
}

// Drops to 0 right after advance() and rises again as woken tasks that are still early run and
// park.
std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(state_->m);
  return state_->sleepers.size();
}

Clocks ManualClock::clocks() const {
  return {std::make_shared<ManualSteady>(state_), std::make_shared<ManualWall>(state_)};
}

}  // namespace platform::rt
