#pragma once
// A mutex for tasks: lock() suspends instead of blocking the thread. Waiters are served in
// the order they asked; a waiter cancelled while waiting leaves the queue without the lock.
#include <memory>
#include <optional>

#include "platform/runtime/task.hpp"

namespace platform::rt {

namespace detail {
struct MutexCore;
}

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : core_(std::move(o.core_)) {}
    Guard& operator=(Guard&& o) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
    // Unlocks before the guard goes out of scope.
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::MutexCore> c) : core_(std::move(c)) {}
    std::shared_ptr<detail::MutexCore> core_;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // The task holds the mutex's core from the call on, so it may be spawned or stored.
  Task<Guard> lock();
  // The lock when it is free and nobody is queued for it.
  std::optional<Guard> try_lock();

 private:
  static Task<Guard> lock_on(std::shared_ptr<detail::MutexCore> core);
  std::shared_ptr<detail::MutexCore> core_;
};

}  // namespace platform::rt
