/*
 * Serves each accepted connection on a thread of its own, with one more thread accepting. These
 * threads wait in poll on their socket together with the stop pipe; the destructor writes one byte
 * that nobody reads, so the pipe stays readable and wakes them all. Scripts and connection records
 * are shared under m_, and a worker finds its record by index because the vector may move its
 * elements as it grows.
 */
#include "tests/support/fake_printer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv_test {

// When the pipe, bind or listen fails, no thread is started and listen_fd_ stays -1, which
// listening() reports.
FakePrinter::FakePrinter(std::string ip, std::uint16_t port) : ip_(std::move(ip)) {
  if (::pipe(stop_pipe_) != 0) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip_.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return;
  }
  // With port 0 the system has chosen the number, so it is read back from the socket.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Set before the thread starts, because accept_loop reads it without a lock.
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, as it alone adds to workers_. The descriptors are closed last,
// when no thread polls them any more.
FakePrinter::~FakePrinter() {
  if (stop_pipe_[1] >= 0) {
    const char c = 0;
    (void)!::write(stop_pipe_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& w : workers_) w.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
}

std::string FakePrinter::address() const { return ip_ + ":" + std::to_string(port_); }

void FakePrinter::reply(std::uint8_t n, std::optional<std::uint8_t> byte) {
  std::lock_guard lock(m_);
  replies_[n] = byte;
}

// The limit is looked up after each read, so it also applies to open connections when their next
// bytes arrive.
void FakePrinter::stall_after(std::size_t bytes) {
  std::lock_guard lock(m_);
  stall_after_ = bytes;
}

void FakePrinter::close_after(std::size_t bytes) {
  std::lock_guard lock(m_);
  close_after_ = bytes;
}

void FakePrinter::hold_after_fin(std::chrono::milliseconds hold) {
  std::lock_guard lock(m_);
  hold_ = hold;
}

std::vector<FakePrinter::Connection> FakePrinter::connections() const {
  std::lock_guard lock(m_);
  return conns_;
}

// Counts finished connections since construction, so it returns at once if `n` are already done.
bool FakePrinter::wait_closed(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t closed = 0;
    for (const auto& c : conns_) closed += c.closed ? 1 : 0;
    return closed >= n;
  });
}

void FakePrinter::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::size_t index;
    {
      std::lock_guard lock(m_);
      // The record exists before its worker starts, and records stand in the order of acceptance.
      index = conns_.size();
      conns_.emplace_back();
    }
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void FakePrinter::serve(int fd, std::size_t index) {
  bool job_started = false;  // status requests are answered only before the job's bytes
  // Bytes not yet recognised, kept because a status request may arrive split over several reads.
  std::vector<std::uint8_t> pending;
  bool fin = false;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) break;
    std::uint8_t buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      // Zero means the client ended its side in order; a negative result, such as a reset, leaves
      // fin false.
      fin = n == 0;
      std::unique_lock lock(m_);
      conns_[index].fin = fin;
      const auto hold = hold_;
      lock.unlock();
      // Keeps its side open after the client's half-close, as a slow printer does.
      if (fin && hold.count() > 0) {
        // Waits on the stop pipe instead of sleeping, so the destructor can cut the hold short.
        pollfd q{stop_pipe_[0], POLLIN, 0};
        ::poll(&q, 1, static_cast<int>(hold.count()));
      }
      break;
    }
    // Gathered under the lock but sent after it is released, so a send never holds up other users
    // of m_.
    std::vector<std::optional<std::uint8_t>> answers;
    {
      std::lock_guard lock(m_);
      conns_[index].received.insert(conns_[index].received.end(), buf, buf + n);
      if (!job_started) {
        pending.insert(pending.end(), buf, buf + n);
        // Takes whole three-byte requests from the front: 10 04 01 10 04 02 gives two answers and
        // leaves nothing pending.
        while (!job_started && pending.size() >= 3 && pending[0] == 0x10 && pending[1] == 0x04) {
          auto it = replies_.find(pending[2]);
          answers.push_back(it == replies_.end() ? std::nullopt : it->second);
          pending.erase(pending.begin(), pending.begin() + 3);
        }
        // A lone 10 or 10 04 may be the start of a request and waits for more. Any other remainder
        // starts the job: after 10 04 01 1B, the first three bytes are answered and 1B ends the
        // status phase.
        if (!pending.empty() && !(pending[0] == 0x10 && (pending.size() < 2 || pending[1] == 0x04)))
          job_started = true;
      }
    }
    for (const auto& a : answers)
      if (a) ::send(fd, &*a, 1, MSG_NOSIGNAL);
    std::size_t total;
    std::optional<std::size_t> stall, reset;
    {
      std::lock_guard lock(m_);
      total = conns_[index].received.size();
      stall = stall_after_;
      reset = close_after_;
    }
    // The total includes status requests and may overshoot the limit, since one read takes up to
    // 8192 bytes. When both limits are reached, the reset wins over the stall.
    if (reset && total >= *reset) {
      const linger abort_close{1, 0};  // close with a reset, as a printer that gives up does
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
      break;
    }
    if (stall && total >= *stall) {
      pollfd q{stop_pipe_[0], POLLIN, 0};
      ::poll(&q, 1, -1);
      break;
    }
  }
  ::close(fd);
  // Marked only after the socket is closed, so wait_closed never counts a connection whose
  // descriptor is still open.
  std::lock_guard lock(m_);
  conns_[index].closed = true;
  cv_.notify_all();
}

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket without ever listening.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace kv_test
