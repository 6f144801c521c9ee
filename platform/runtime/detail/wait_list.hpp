#pragma once
// Suspended waiters of the runtime primitives. Each primitive keeps its state in a shared
// core guarded by one std::mutex; a waiter is queued under that mutex and resumed later by
// posting its handler to its own executor, never while the mutex is held.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/task.hpp"

namespace platform::rt::detail {

using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

struct Waiter {
  WaitHandler handler;
  boost::asio::any_io_executor ex;
  bool queued = false;
  std::list<std::shared_ptr<Waiter>>::iterator pos;
};

// Handlers taken out of a WaitList; they are posted when this object is destroyed, so
// declare it before the lock that guards the list.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups();
  void add(Waiter& w, boost::system::error_code ec = {});

 private:
  struct Pending {
    WaitHandler handler;
    boost::asio::any_io_executor ex;
    boost::system::error_code ec;
  };
  // Never relocated: any_completion_handler must not be copied.
  std::optional<Pending> first_;
  std::list<Pending> rest_;
};

// FIFO of queued waiters. Every member is called with the owning core's mutex held.
class WaitList {
 public:
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  void push(std::shared_ptr<Waiter> w);
  void remove(Waiter& w);
  // Unlinks the oldest waiter and hands its handler to `out`; false when empty.
  bool wake_one(Wakeups& out);
  void wake_all(Wakeups& out);

 private:
  std::list<std::shared_ptr<Waiter>> items_;
};

// Throws operation_aborted when the calling coroutine has been cancelled. Primitives call it
// right after a wake-up, before they take anything, so a cancelled waiter takes nothing.
void throw_if_cancelled(const boost::asio::cancellation_state& cs);

// Suspends the calling coroutine on `list` until a waker pops it. `ready` is checked again
// under `m` at the moment of suspension, so a wake-up between the caller's own check and the
// suspension is not missed; when it holds, the wait ends at once (for a grant-style
// primitive `ready` takes the grant). A cancellation that arrives while queued unlinks the
// waiter and ends the wait with operation_aborted. `keep` holds the core alive for as long as
// a cancellation may still arrive.
template <class Ready>
Task<void> park(std::shared_ptr<void> keep, std::mutex& m, WaitList& list, Ready ready) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code)>(
      [keep = std::move(keep), &m, &list, ready = std::move(ready)](auto handler) mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto w = std::make_shared<Waiter>();
        w->ex = boost::asio::get_associated_executor(handler);
        Wakeups now;
        std::lock_guard lock(m);
        // Boost 1.81's any_completion_handler move assignment recurses: construct and swap.
        WaitHandler(std::move(handler)).swap(w->handler);
        if (ready()) {
          now.add(*w);
          return;
        }
        if (slot.is_connected()) {
          slot.assign([keep, &m, &list, w](boost::asio::cancellation_type_t) {
            Wakeups aborted;
            std::lock_guard held(m);
            if (!w->queued) return;  // already woken: the waiter handles it on resumption
            list.remove(*w);
            aborted.add(*w, boost::asio::error::operation_aborted);
          });
        }
        list.push(std::move(w));
      },
      boost::asio::use_awaitable);
}

}  // namespace platform::rt::detail
