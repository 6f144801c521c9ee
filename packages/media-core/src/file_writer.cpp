/*
 * Moves chunks from the receiving side to a file through a queue. open() and write() only append a
 * step under queue_mu_ and make sure a drain job exists, and drain() performs the steps in order
 * under io_mu_. The first failure is kept in error_ and turns later writes away. Where both
 * mutexes are held, io_mu_ is taken first, and keeping to that order prevents a deadlock. open()
 * must come before the first write(), and finish() after the last.
 */
#include "file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_media_core {

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWriter::open() {
  std::lock_guard lock(queue_mu_);
  open_requested_ = true;
  queue_.push_back(Step{true, {}});
  schedule();
}

bool FileWriter::opened() const {
  std::lock_guard lock(queue_mu_);
  return open_requested_;
}

platform::Result<void, std::string> FileWriter::write(std::string_view chunk) {
  std::lock_guard lock(queue_mu_);
  if (error_) return platform::err(*error_);
  queue_.push_back(Step{false, std::string(chunk)});
  schedule();
  return {};
}

void FileWriter::schedule() {
  // The existing job will see the new step, because drain() clears draining_ under this same mutex
  // and only when the queue is empty.
  if (draining_) return;
  draining_ = true;
  // The job holds a shared pointer, so the writer must itself be owned by a shared_ptr and lives
  // until the job ends.
  platform::rt::spawn_blocking([self = shared_from_this()] { self->drain(); });
}

void FileWriter::drain() {
  std::lock_guard io(io_mu_);
  for (;;) {
    Step step;
    {
      std::lock_guard lock(queue_mu_);
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      step = std::move(queue_.front());
      queue_.pop_front();
      // After a failed open this also keeps perform() from writing to descriptor -1.
      if (error_) continue;  // after a failure nothing more is written
    }
    perform(step);
  }
}

void FileWriter::perform(Step& step) {
  auto fail = [&](int code) {
    std::lock_guard lock(queue_mu_);
    if (!error_) error_ = files::os_error(code);
  };
  if (step.open) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail(errno);
    return;
  }
  std::string_view rest = step.data;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // One call may take only part of the data: if 3 of 10 bytes were written, the next round
    // writes the other 7.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

platform::rt::Task<platform::Result<void, std::string>> FileWriter::finish() {
  auto job = platform::rt::blocking([self = shared_from_this()]() -> platform::Result<void, std::string> {
    // Whatever is still queued is written here, or by the drain job this waits for.
    self->drain();
    // drain() has released io_mu_ by now; the mutex is not recursive, so it could not be held
    // across that call.
    std::lock_guard io(self->io_mu_);
    int close_error = 0;
    if (self->fd_ >= 0) {
      if (::close(self->fd_) != 0) close_error = errno;
      // Keeps the destructor from closing the same number again, which could by then belong to
      // another file.
      self->fd_ = -1;
    }
    std::lock_guard lock(self->queue_mu_);
    if (self->error_) return platform::err(*self->error_);
    if (close_error != 0) return platform::err(files::os_error(close_error));
    return {};
  });
  co_return co_await std::move(job);
}

}  // namespace kavdron_media_core
