#pragma once
// The driver's one writer: whole lines, in the order they are pushed, written
// and flushed by a thread of its own so no sender ever waits on the pipe. A short
// line pushed while nothing is queued goes out at once from the pushing thread when
// the descriptor can take it without waiting, saving the writer thread's wake-up.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kavdron_invoke {

class LineWriter {
 public:
  // Takes ownership of fd.
  explicit LineWriter(int fd);
  ~LineWriter();  // finish()
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes what is queued, stops the thread and closes the fd; later lines are dropped.
  void finish();
  void push(std::string line);

 private:
  void loop();
  // Under mu_: writes `line` now when that cannot wait; false leaves it to the thread.
  bool write_now(const std::string& line);

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  bool writing_ = false;  // the thread is writing a line it took out
  bool broken_ = false;   // a reader that went away: drop the rest
  std::thread thread_;
};

}  // namespace kavdron_invoke
