/*
 * A task lock whose waiters queue in a shared core. unlock() leaves `locked` set when it wakes a
 * waiter, so the lock is handed over rather than freed, and the resumed task wraps it in a Guard.
 * A Guard keeps the core alive until it unlocks.
 */
#include "platform/runtime/mutex.hpp"

#include <mutex>

#include "platform/runtime/detail/wait_list.hpp"

namespace platform::rt {

namespace detail {
struct MutexCore {
  std::mutex m;
  bool locked = false;
  WaitList waiters;

  bool try_take() {
    if (locked || !waiters.empty()) return false;
    locked = true;
    return true;
  }
  // Ownership passes straight to the oldest waiter, so nobody can barge in between.
  void unlock() {
    Wakeups wake;
    std::lock_guard lock(m);
    if (!waiters.wake_one(wake)) locked = false;
  }
};
}  // namespace detail

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    unlock();
    core_ = std::move(o.core_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() { unlock(); }

void AsyncMutex::Guard::unlock() {
  if (!core_) return;
  core_->unlock();
  // Empties the guard, so the destructor after an explicit unlock() does nothing.
  core_.reset();
}

AsyncMutex::AsyncMutex() : core_(std::make_shared<detail::MutexCore>()) {}
AsyncMutex::~AsyncMutex() = default;

Task<AsyncMutex::Guard> AsyncMutex::lock() { return lock_on(core_); }

Task<AsyncMutex::Guard> AsyncMutex::lock_on(std::shared_ptr<detail::MutexCore> core) {
  {
    std::lock_guard lock(core->m);
    if (core->try_take()) co_return Guard(core);
  }
  auto parked = detail::park(core, core->m, core->waiters, [c = core.get()] { return c->try_take(); });
  // Returns with the lock owned either way: try_take() took it at suspension, or unlock() passed
  // it on. A cancellation while queued throws here, before any Guard exists.
  co_await std::move(parked);
  Guard g(core);  // owned from here; unlocks again if we were cancelled meanwhile
  detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
  co_return g;
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(core_->m);
  if (!core_->try_take()) return std::nullopt;
  return Guard(core_);
}

}  // namespace platform::rt
