/*
 * A counting semaphore whose tasks queue for permits. A request takes a free permit under the
 * core's mutex or parks in the wait list, and a returned permit goes to a parked task before it
 * can become free. Semaphore, each Permit and each pending acquire share ownership of the core, so
 * a Permit can be released after its Semaphore is gone.
 */
#include "platform/runtime/semaphore.hpp"

#include <mutex>

#include "platform/runtime/detail/wait_list.hpp"

namespace platform::rt {

namespace detail {
struct SemaphoreCore {
  explicit SemaphoreCore(std::size_t n) : permits(n) {}
  mutable std::mutex m;
  std::size_t permits;
  WaitList waiters;

  // Called with m held. Refuses while anyone is queued, even if permits > 0, so a newcomer cannot
  // overtake a waiter.
  bool try_take() {
    if (permits == 0 || !waiters.empty()) return false;
    --permits;
    return true;
  }
  // Permits go straight to the oldest waiters; only the rest become free.
  void add(std::size_t n) {
    // Declared before the lock, so it is destroyed after m is released.
    Wakeups wake;
    std::lock_guard lock(m);
    while (n > 0 && waiters.wake_one(wake)) --n;
    // With two waiters, add(3) wakes both and adds 1 here.
    permits += n;
  }
};
}  // namespace detail

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
  }
  return *this;
}

Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::release() {
  if (!core_) return;
  core_->add(1);
  core_.reset();
}

Semaphore::Semaphore(std::size_t permits)
    : core_(std::make_shared<detail::SemaphoreCore>(permits)) {}
Semaphore::~Semaphore() = default;

Task<Semaphore::Permit> Semaphore::acquire() { return acquire_on(core_); }

Task<Semaphore::Permit> Semaphore::acquire_on(std::shared_ptr<detail::SemaphoreCore> core) {
  {
    std::lock_guard lock(core->m);
    if (core->try_take()) co_return Permit(core);
  }
  auto parked = detail::park(core, core->m, core->waiters, [c = core.get()] { return c->try_take(); });
  co_await std::move(parked);
  Permit p(core);  // held from here; handed on again if we were cancelled meanwhile
  detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
  co_return p;
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(core_->m);
  if (!core_->try_take()) return std::nullopt;
  return Permit(core_);
}

void Semaphore::add_permits(std::size_t n) { core_->add(n); }

std::size_t Semaphore::available() const {
  std::lock_guard lock(core_->m);
  return core_->permits;
}

}  // namespace platform::rt
