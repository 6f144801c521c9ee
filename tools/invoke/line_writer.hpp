#pragma once
// The driver's one writer: whole lines, in the order they are pushed, written
// and flushed by a thread of its own so no sender ever waits on the pipe.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kavdron_invoke {

class LineWriter {
 public:
  explicit LineWriter(int fd);
  ~LineWriter();  // writes what is queued, then stops
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void push(std::string line);

 private:
  void loop();

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kavdron_invoke
