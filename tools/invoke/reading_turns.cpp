#include "tools/invoke/reading_turns.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kavdron_invoke {

namespace {

// What the two threads share. The thread that holds the turn reads; the other waits in
// poll() for input, so giving it the turn costs no wake-up: it finds out when a line comes.
// Only a turn given while read lines already wait in the buffer (which poll cannot see)
// rings `bell_`.
class Turns {
 public:
  Turns(LineSource& source, const OnLine& on_line) : source_(source), on_line_(on_line) {}
  ~Turns() {
    if (bell_ >= 0) ::close(bell_);
  }

  void take_turns() {
    while (wait_for_turn()) {
      bool holding = true;
      const std::function<bool()> pass = [&] {
        if (!holding) return true;
        if (!give_turn()) return false;
        holding = false;
        return true;
      };
      while (holding) {
        auto line = source_.next();
        if (!line) {
          end();
          return;
        }
        on_line_(*line, pass);
      }
    }
  }

 private:
  // Waits in poll() until input, the bell or the end comes, then takes the turn when it is
  // free. False at the end.
  bool wait_for_turn() {
    std::chrono::microseconds backoff{50};
    {
      std::lock_guard lock(mu_);
      ++waiting_;
      if (!taken_ && !ended_) return take();
    }
    for (;;) {
      pollfd fds[2] = {{source_.fd(), POLLIN, 0}, {bell_, POLLIN, 0}};
      if (::poll(fds, bell_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
        // Without poll the turn is waited for by trying again a little later.
        std::this_thread::sleep_for(backoff);
      }
      if (fds[1].revents != 0) {
        std::uint64_t rings;
        (void)::read(bell_, &rings, sizeof rings);
      }
      {
        std::lock_guard lock(mu_);
        if (ended_) return false;
        if (!taken_) return take();
      }
      // Input the holder is about to read: look again once it has.
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::microseconds{2000});
    }
  }

  // Under mu_.
  bool take() {
    --waiting_;
    taken_ = true;
    return true;
  }

  // The holder's: gives the turn to the other thread when that one waits for it.
  bool give_turn() {
    std::lock_guard lock(mu_);
    if (waiting_ == 0) return false;
    taken_ = false;
    if (source_.buffered()) ring();
    return true;
  }

  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    ring();
  }

  void ring() {
    const std::uint64_t one = 1;
    if (bell_ >= 0) (void)::write(bell_, &one, sizeof one);
  }

  LineSource& source_;
  const OnLine& on_line_;
  const int bell_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::mutex mu_;
  bool taken_ = false;
  bool ended_ = false;
  int waiting_ = 0;  // threads not handling a line
};

}  // namespace

void read_in_turns(LineSource& source, const OnLine& on_line) {
  Turns turns(source, on_line);
  std::thread partner([&] { turns.take_turns(); });
  turns.take_turns();
  partner.join();
}

}  // namespace kavdron_invoke
