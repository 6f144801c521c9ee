#pragma once
// Handle to a task started with spawn(). Dropping the handle leaves the task running.
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/runtime/detail/wait_list.hpp"
#include "platform/runtime/task.hpp"

namespace platform::rt {

namespace detail {

// Ends the process unless `e` is the cancellation an abort() asked for.
void check_task_exception(std::exception_ptr e, bool abort_requested);

template <class T>
struct TaskState {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  explicit TaskState(boost::asio::any_io_executor e) : ex(std::move(e)) {}

  boost::asio::any_io_executor ex;          // the task's own strand
  boost::asio::cancellation_signal signal;  // emitted on `ex` only
  std::mutex m;
  bool finished = false;
  bool abort_requested = false;
  std::optional<Value> result;
  WaitList joiners;

  void finish(std::exception_ptr e) {
    bool aborting;
    {
      std::lock_guard lock(m);
      aborting = abort_requested;
    }
    if (e) check_task_exception(e, aborting);
    Wakeups wake;
    std::lock_guard lock(m);
    finished = true;
    joiners.wake_all(wake);
  }
};

}  // namespace detail

template <class T>
class AbortOnDrop;

template <class T>
class JoinHandle {
 public:
  // What join() yields: the task's value (nullopt when aborted), or for a Task<void> whether
  // it completed normally.
  using JoinResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;

  // Cancels the task at its next suspension point: whatever it awaits ends with
  // operation_aborted. Does nothing once the task has finished.
  void abort() {
    if (!st_) return;
    {
      std::lock_guard lock(st_->m);
      if (st_->finished) return;
      st_->abort_requested = true;
    }
    // The signal belongs to the task's strand; the check there also skips a task that
    // finished in the meantime.
    boost::asio::post(st_->ex, [st = st_] {
      {
        std::lock_guard lock(st->m);
        if (st->finished) return;
      }
      st->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

  bool is_finished() const {
    if (!st_) return true;
    std::lock_guard lock(st_->m);
    return st_->finished;
  }

  // Waits for the task to end. The value is handed out once; a later join() yields nothing.
  // The task holds the task state from the call on, so it may be spawned or stored.
  Task<JoinResult> join() { return join_on(st_); }

  // Aborts the task when the returned object goes away.
  AbortOnDrop<T> abort_on_drop() &&;

 private:
  static Task<JoinResult> join_on(std::shared_ptr<detail::TaskState<T>> st) {
    if (!st) co_return JoinResult{};
    for (;;) {
      {
        std::lock_guard lock(st->m);
        if (st->finished) {
          if constexpr (std::is_void_v<T>) {
            co_return st->result.has_value();
          } else {
            std::optional<T> v(std::move(st->result));
            st->result.reset();
            co_return v;
          }
        }
      }
      auto parked = detail::park(st, st->m, st->joiners, [s = st.get()] { return s->finished; });
      co_await std::move(parked);
      detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
  }
  std::shared_ptr<detail::TaskState<T>> st_;
};

// Owns a JoinHandle and aborts its task on destruction.
template <class T>
class AbortOnDrop {
 public:
  AbortOnDrop() = default;
  explicit AbortOnDrop(JoinHandle<T> h) : h_(std::move(h)) {}
  AbortOnDrop(AbortOnDrop&&) noexcept = default;
  AbortOnDrop& operator=(AbortOnDrop&& o) noexcept {
    if (this != &o) {
      h_.abort();
      h_ = std::move(o.h_);
    }
    return *this;
  }
  ~AbortOnDrop() { h_.abort(); }

  JoinHandle<T>& handle() { return h_; }
  void abort() { h_.abort(); }
  bool is_finished() const { return h_.is_finished(); }
  Task<typename JoinHandle<T>::JoinResult> join() { return h_.join(); }

 private:
  JoinHandle<T> h_;
};

template <class T>
AbortOnDrop<T> JoinHandle<T>::abort_on_drop() && {
  return AbortOnDrop<T>(std::move(*this));
}

}  // namespace platform::rt
