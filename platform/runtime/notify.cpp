#include "platform/runtime/notify.hpp"

#include <mutex>

#include "platform/runtime/detail/wait_list.hpp"

namespace platform::rt {

namespace detail {
struct NotifyCore {
  std::mutex m;
  bool permit = false;
  WaitList waiters;

  // Hands the notification to the oldest waiter, or keeps it as the one stored permit.
  void notify_one() {
    Wakeups wake;
    std::lock_guard lock(m);
    if (!waiters.wake_one(wake)) permit = true;
  }
};
}  // namespace detail

Notify::Notify() : core_(std::make_shared<detail::NotifyCore>()) {}
Notify::~Notify() = default;

void Notify::notify_one() { core_->notify_one(); }

Task<void> Notify::notified() { return notified_on(core_); }

Task<void> Notify::notified_on(std::shared_ptr<detail::NotifyCore> core) {
  auto take = [c = core.get()] { return std::exchange(c->permit, false); };
  {
    std::lock_guard lock(core->m);
    if (take()) co_return;
  }
  auto parked = detail::park(core, core->m, core->waiters, take);
  co_await std::move(parked);
  // Notified; a waiter cancelled before it could resume passes the notification on.
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  if (cs.cancelled() != boost::asio::cancellation_type::none) {
    core->notify_one();
    detail::throw_if_cancelled(cs);
  }
}

}  // namespace platform::rt
