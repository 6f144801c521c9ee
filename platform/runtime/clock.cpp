#include "platform/runtime/clock.hpp"

#include <mutex>

namespace platform::rt {

namespace detail {
struct ManualClockState {
  mutable std::mutex m;
  std::chrono::steady_clock::time_point steady;
  std::chrono::system_clock::time_point wall;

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
};
class SystemWall final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

class ManualSteady final : public SteadyClock {
 public:
  explicit ManualSteady(std::shared_ptr<const detail::ManualClockState> s) : s_(std::move(s)) {}
  std::chrono::steady_clock::time_point now() const override { return s_->steady_now(); }

 private:
  std::shared_ptr<const detail::ManualClockState> s_;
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
  std::lock_guard lock(state_->m);
  state_->steady += d;
  state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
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

Clocks ManualClock::clocks() const {
  return {std::make_shared<ManualSteady>(state_), std::make_shared<ManualWall>(state_)};
}

}  // namespace platform::rt
