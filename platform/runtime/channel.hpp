#pragma once
// Unbounded multi-producer, single-consumer FIFO channel.
//
// send() fails once the receiver is gone or closed. recv() yields queued values in order and
// ends (nullopt) once the queue is empty and either every sender is gone or the receiver was
// closed; values sent before close() are still delivered. A recv() cancelled while waiting
// takes nothing: values stay queued until a recv() actually returns them.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/detail/wait_list.hpp"
#include "platform/runtime/task.hpp"

namespace platform::rt {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex m;
  std::deque<T> queue;
  std::size_t senders = 1;
  std::size_t peak = 0;  // the longest the queue has been
  bool closed = false;  // receiver closed or dropped
  WaitList waiters;
  bool ended() const { return closed || senders == 0; }
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : core_(o.core_) {
    if (core_) {
      std::lock_guard lock(core_->m);
      ++core_->senders;
    }
  }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `v`; false (and `v` is dropped) when the receiver is gone or closed.
  bool send(T v) const {
    if (!core_) return false;
    detail::Wakeups wake;
    std::lock_guard lock(core_->m);
    if (core_->closed) return false;  // `v` is destroyed after the lock is released
    core_->queue.push_back(std::move(v));
    core_->peak = std::max(core_->peak, core_->queue.size());
    core_->waiters.wake_one(wake);
    return true;
  }

  // The most values that were ever queued at once.
  std::size_t peak_depth() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->m);
    return core_->peak;
  }

  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->m);
    return core_->closed;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {}

  void release() {
    if (!core_) return;
    detail::Wakeups wake;
    {
      std::lock_guard lock(core_->m);
      if (--core_->senders == 0) core_->waiters.wake_all(wake);
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : core_(std::move(o.core_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      drop();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~Receiver() { drop(); }

  // The task holds the channel's core from the call on, so it may be spawned or stored.
  Task<std::optional<T>> recv() { return recv_on(core_); }

  std::optional<T> try_recv() {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->m);
    if (core_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(core_->queue.front()));
    core_->queue.pop_front();
    return v;
  }

  // Refuses further sends; values already queued can still be received.
  void close() {
    if (!core_) return;
    detail::Wakeups wake;
    std::lock_guard lock(core_->m);
    core_->closed = true;
    core_->waiters.wake_all(wake);
  }

 private:
  static Task<std::optional<T>> recv_on(std::shared_ptr<detail::ChannelCore<T>> core) {
    if (!core) co_return std::nullopt;
    for (;;) {
      {
        std::lock_guard lock(core->m);
        if (!core->queue.empty()) {
          std::optional<T> v(std::move(core->queue.front()));
          core->queue.pop_front();
          co_return v;
        }
        if (core->ended()) co_return std::nullopt;
      }
      auto parked = detail::park(core, core->m, core->waiters,
                                 [c = core.get()] { return !c->queue.empty() || c->ended(); });
      co_await std::move(parked);
      detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
  }
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {}

  void drop() {
    if (!core_) return;
    std::deque<T> dropped;  // destroyed after the lock is released
    {
      std::lock_guard lock(core_->m);
      core_->closed = true;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace platform::rt
