#pragma once
// Waiting in a test for what another thread makes true.
#include <chrono>
#include <functional>
#include <thread>

namespace kv_test {

// Polls `pred` until it holds; false once `limit` has passed, which a test treats as a
// failure, never as a timing.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace kv_test
