#pragma once
// Wakes one waiting task. A notification with nobody waiting is kept as one permit (at most
// one; further notifications merge into it) that the next notified() takes at once.
#include <memory>

#include "platform/runtime/task.hpp"

namespace platform::rt {

namespace detail {
struct NotifyCore;
}

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  // Completes once this waiter receives a notification. A waiter cancelled after it was
  // notified passes the notification on. The task holds the core from the call on, so it
  // may be spawned or stored.
  Task<void> notified();

 private:
  static Task<void> notified_on(std::shared_ptr<detail::NotifyCore> core);
  std::shared_ptr<detail::NotifyCore> core_;
};

}  // namespace platform::rt
