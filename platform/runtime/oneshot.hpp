#pragma once
// One value from one sender to one receiver. The value stays with the channel until a recv()
// returns it, so a cancelled recv() loses nothing and may be retried.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/detail/wait_list.hpp"
#include "platform/runtime/task.hpp"

namespace platform::rt {

namespace detail {
template <class T>
struct OneshotCore {
  std::mutex m;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_alive = true;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  OneshotSender(OneshotSender&& o) noexcept : core_(std::move(o.core_)) {}
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      drop();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Delivers `v`; false when the receiver is gone or this sender already sent.
  bool send(T v) {
    if (!core_) return false;
    auto core = std::move(core_);
    detail::Wakeups wake;
    std::lock_guard lock(core->m);
    core->sender_done = true;
    core->waiters.wake_all(wake);
    if (!core->receiver_alive) return false;
    core->value.emplace(std::move(v));
    return true;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> c) : core_(std::move(c)) {}

  void drop() {
    if (!core_) return;
    detail::Wakeups wake;
    {
      std::lock_guard lock(core_->m);
      core_->sender_done = true;
      core_->waiters.wake_all(wake);
    }
    core_.reset();
  }

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  OneshotReceiver(OneshotReceiver&& o) noexcept : core_(std::move(o.core_)) {}
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~OneshotReceiver() { drop(); }

  // The sent value, or nullopt when the sender was dropped without sending (or the value was
  // already received).
  // The task holds the core from the call on, so it may be spawned or stored.
  Task<std::optional<T>> recv() { return recv_on(core_); }

 private:
  static Task<std::optional<T>> recv_on(std::shared_ptr<detail::OneshotCore<T>> core) {
    if (!core) co_return std::nullopt;
    for (;;) {
      {
        std::lock_guard lock(core->m);
        if (core->value) {
          std::optional<T> v(std::move(core->value));
          core->value.reset();
          co_return v;
        }
        if (core->sender_done) co_return std::nullopt;
      }
      auto parked = detail::park(core, core->m, core->waiters, [c = core.get()] {
        return c->value.has_value() || c->sender_done;
      });
      co_await std::move(parked);
      detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
  }
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> c) : core_(std::move(c)) {}

  void drop() {
    if (!core_) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    {
      std::lock_guard lock(core_->m);
      core_->receiver_alive = false;
      dropped.swap(core_->value);
    }
    core_.reset();
  }

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace platform::rt
