#include "tools/invoke/reading_turns.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavdron_invoke {

void read_in_turns(LineSource& source, const OnLine& on_line) {
  std::mutex mu;
  std::condition_variable cv;
  bool turn_free = true;
  bool ended = false;
  int waiting = 0;  // threads waiting for the turn

  auto take_turns = [&] {
    std::unique_lock lock(mu);
    for (;;) {
      ++waiting;
      cv.wait(lock, [&] { return turn_free || ended; });
      --waiting;
      if (ended) return;
      turn_free = false;
      lock.unlock();
      bool holding = true;
      const std::function<bool()> pass = [&] {
        if (!holding) return true;
        std::lock_guard guard(mu);
        if (waiting == 0) return false;
        turn_free = true;
        holding = false;
        cv.notify_one();
        return true;
      };
      while (holding) {
        auto line = source.next();
        if (!line) {
          lock.lock();
          ended = true;
          cv.notify_all();
          return;
        }
        on_line(*line, pass);
      }
      lock.lock();
    }
  };

  std::thread partner(take_turns);
  take_turns();
  partner.join();
}

}  // namespace kavdron_invoke
