#include "platform/runtime/device_pool.hpp"

#include <mutex>

namespace platform::rt {

namespace {

std::mutex g_mu;
Options g_options;
bool g_started = false;

}  // namespace

DevicePool::DevicePool(unsigned threads) : workers_(std::make_unique<detail::WorkerPool>(threads)) {}

DevicePool::DevicePool(unsigned threads, ProcessWide)
    : workers_(std::make_unique<detail::WorkerPool>(threads, true)) {}

bool configure(const Options& options) {
  std::lock_guard lock(g_mu);
  if (g_started) return false;
  g_options = options;
  return true;
}

DevicePool& device_pool() {
  // Kept to the end of the process and never destroyed, like the blocking pool: a device job
  // still hung at exit must not be joined, and its threads stay reachable from here.
  static DevicePool* pool = [] {
    std::lock_guard lock(g_mu);
    g_started = true;
    return new DevicePool(g_options.device_threads, DevicePool::ProcessWide{});
  }();
  return *pool;
}

}  // namespace platform::rt
