#pragma once
// Injectable clocks, so code with timers and time stamps can be driven by tests.
#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/runtime/task.hpp"

namespace platform::rt {

class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Completes once now() has reached `at` (at once when it has); cancellable like any wait.
  virtual Task<void> sleep_until(std::chrono::steady_clock::time_point at) const = 0;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

struct Clocks {
  std::shared_ptr<const SteadyClock> steady;
  std::shared_ptr<const WallClock> wall;
};

// The machine's own clocks.
Clocks system_clocks();

namespace detail {
struct ManualClockState;
}

// Clocks that move only when told to. Both start at the given points; advance() moves both
// and wakes the sleepers whose time has come.
class ManualClock {
 public:
  explicit ManualClock(
      std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{},
      std::chrono::steady_clock::time_point steady_start = std::chrono::steady_clock::time_point{});
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(std::chrono::steady_clock::duration d);
  // Moves the wall clock only, as a change of the system time would.
  void set_wall(std::chrono::system_clock::time_point t);

  std::chrono::steady_clock::time_point steady_now() const;
  std::chrono::system_clock::time_point wall_now() const;
  // Tasks asleep on the steady view right now.
  std::size_t sleepers() const;
  // Views of this clock; they share its state and keep it alive.
  Clocks clocks() const;

 private:
  std::shared_ptr<detail::ManualClockState> state_;
};

}  // namespace platform::rt
