#pragma once
// Counting semaphore for tasks. Waiters are served in the order they asked; a waiter
// cancelled while waiting takes no permit, and a permit granted to a waiter that is cancelled
// before it resumes goes on to the next waiter.
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/runtime/task.hpp"

namespace platform::rt {

namespace detail {
struct SemaphoreCore;
}

class Semaphore {
 public:
  class Permit {
   public:
    Permit(Permit&& o) noexcept : core_(std::move(o.core_)) {}
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();
    // Gives the permit back before the object goes out of scope.
    void release();

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<detail::SemaphoreCore> c) : core_(std::move(c)) {}
    std::shared_ptr<detail::SemaphoreCore> core_;
  };

  explicit Semaphore(std::size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // The task holds the semaphore's core from the call on, so it may be spawned or stored.
  Task<Permit> acquire();
  // A permit when one is free and nobody is queued for one.
  std::optional<Permit> try_acquire();
  void add_permits(std::size_t n);
  std::size_t available() const;

 private:
  static Task<Permit> acquire_on(std::shared_ptr<detail::SemaphoreCore> core);
  std::shared_ptr<detail::SemaphoreCore> core_;
};

}  // namespace platform::rt
