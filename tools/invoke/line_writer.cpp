#include "tools/invoke/line_writer.hpp"

#include <unistd.h>

#include <cerrno>

namespace kavdron_invoke {

LineWriter::LineWriter(int fd) : fd_(fd), thread_([this] { loop(); }) {}

LineWriter::~LineWriter() { finish(); }

void LineWriter::finish() {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    closing_ = true;
  }
  cv_.notify_all();
  thread_.join();
  ::close(fd_);
}

void LineWriter::push(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    queue_.push_back(std::move(line));
  }
  cv_.notify_all();
}

void LineWriter::loop() {
  bool broken = false;  // a reader that went away: drop the rest
  for (;;) {
    std::string line;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      line = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string_view rest = line;
    while (!broken && !rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
}

}  // namespace kavdron_invoke
