#pragma once
// Device I/O (printers, serial ports, opening a browser) runs on threads of its own: a call
// that hangs on a device then holds one of these, never a thread of the blocking pool the
// database works on. Calls beyond the pool's threads wait their turn, first come first served.
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace platform::rt {

class DevicePool;
DevicePool& device_pool();

class DevicePool {
 public:
  explicit DevicePool(unsigned threads);

  // As blocking(), on this pool. The pool must be alive when the call is first awaited.
  template <class F>
  auto run(F f) -> Task<std::remove_cvref_t<std::invoke_result_t<F&>>> {
    return detail::run_on(*workers_, std::move(f));
  }
  unsigned threads() const { return workers_->threads(); }

 private:
  friend DevicePool& device_pool();
  struct ProcessWide {};
  DevicePool(unsigned threads, ProcessWide);

  std::unique_ptr<detail::WorkerPool> workers_;
};

struct Options {
  // Threads for device I/O: how many devices may hang at once before the next device call
  // has to wait.
  unsigned device_threads = 4;
};

// Takes effect only before the first device call; false when it came too late.
bool configure(const Options& options);

// The process-wide pool for device I/O, sized by configure().
DevicePool& device_pool();

// Runs f() on the device pool, as blocking() does on the blocking pool.
template <class F>
auto device_blocking(F f) -> Task<std::remove_cvref_t<std::invoke_result_t<F&>>> {
  return device_pool().run(std::move(f));
}

}  // namespace platform::rt
