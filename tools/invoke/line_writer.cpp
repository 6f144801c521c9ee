#include "tools/invoke/line_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <string_view>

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

namespace {

// Writes all of `text`; false when the descriptor failed.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool LineWriter::write_now(const std::string& line) {
  // A pipe that polls writable has a free buffer, and a write of at most PIPE_BUF bytes
  // fits one whole: it does not wait.
  if (!queue_.empty() || writing_ || broken_ || line.size() > PIPE_BUF) return false;
  pollfd p{fd_, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || p.revents != POLLOUT) return false;
  if (!write_all(fd_, line)) broken_ = true;
  return true;
}

void LineWriter::push(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    if (write_now(line)) return;
    queue_.push_back(std::move(line));
  }
  cv_.notify_all();
}

void LineWriter::loop() {
  for (;;) {
    std::string line;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      line = std::move(queue_.front());
      queue_.pop_front();
      if (broken_) continue;
      writing_ = true;
    }
    const bool ok = write_all(fd_, line);
    std::lock_guard lock(mu_);
    writing_ = false;
    if (!ok) broken_ = true;
  }
}

}  // namespace kavdron_invoke
