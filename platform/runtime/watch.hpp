#pragma once
// Single-value broadcast: the sender stores the latest value, every receiver can read it and
// wait for a newer one. The value a receiver was created with counts as seen.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/runtime/detail/wait_list.hpp"
#include "platform/runtime/task.hpp"

namespace platform::rt {

namespace detail {
template <class T>
struct WatchCore {
  explicit WatchCore(T v) : value(std::move(v)) {}
  std::mutex m;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  WatchSender(WatchSender&& o) noexcept : core_(std::move(o.core_)) {}
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      drop();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~WatchSender() { drop(); }

  void send(T v) const {
    if (!core_) return;
    detail::Wakeups wake;
    std::lock_guard lock(core_->m);
    std::swap(core_->value, v);  // the old value is destroyed outside the lock
    ++core_->version;
    core_->waiters.wake_all(wake);
  }

  T borrow() const {
    std::lock_guard lock(core_->m);
    return core_->value;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_channel(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> c) : core_(std::move(c)) {}

  void drop() {
    if (!core_) return;
    detail::Wakeups wake;
    {
      std::lock_guard lock(core_->m);
      core_->sender_alive = false;
      core_->waiters.wake_all(wake);
    }
    core_.reset();
  }

  std::shared_ptr<detail::WatchCore<T>> core_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver&) = default;
  WatchReceiver& operator=(const WatchReceiver&) = default;
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  T borrow() const {
    std::lock_guard lock(core_->m);
    return core_->value;
  }

  // True once a value newer than the last one this receiver saw was sent (that value then
  // counts as seen); false when the sender is gone and nothing newer is left.
  Task<bool> changed() {
    auto core = core_;
    for (;;) {
      {
        std::lock_guard lock(core->m);
        if (core->version != seen_) {
          seen_ = core->version;
          co_return true;
        }
        if (!core->sender_alive) co_return false;
      }
      auto parked = detail::park(core, core->m, core->waiters, [c = core.get(), seen = seen_] {
        return c->version != seen || !c->sender_alive;
      });
      co_await std::move(parked);
      detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
  }

  bool has_changed() const {
    std::lock_guard lock(core_->m);
    return core_->version != seen_;
  }

  // True once the sender is gone.
  bool closed() const {
    std::lock_guard lock(core_->m);
    return !core_->sender_alive;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch_channel(U initial);
  explicit WatchReceiver(std::shared_ptr<detail::WatchCore<T>> c) : core_(std::move(c)) {}

  std::shared_ptr<detail::WatchCore<T>> core_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto core = std::make_shared<detail::WatchCore<T>>(std::move(initial));
  return {WatchSender<T>(core), WatchReceiver<T>(core)};
}

}  // namespace platform::rt
