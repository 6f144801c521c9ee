/*
 * Opens a pseudo-terminal pair, sets it to raw mode and gives timed reads on the master and a way
 * to fill the slave's output. Both descriptors are non-blocking: the reads wait in poll instead,
 * and fill() relies on a refused write to know when to stop. A separate function counts the
 * process's open descriptors.
 */
#include "tests/support/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kv_test {

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) std::abort();
  path_ = name;
  // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK lets
  // fill() get an error instead of hanging once the queue is full.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) std::abort();
  // Raw from the start, so bytes the test queues itself pass unchanged too.
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

Pty::~Pty() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

std::string Pty::read_all(std::chrono::milliseconds quiet) {
  std::string out;
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    // The full quiet time starts anew on each round, so a steady writer can keep this call going
    // for longer than `quiet`.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Pty::read_n(std::size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  // One deadline covers all rounds, so bytes that trickle in do not extend the wait, unlike in
  // read_all().
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    // Asks for no more than is still missing, so later bytes stay in the terminal for the next
    // read.
    ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

std::size_t Pty::fill() {
  std::size_t total = 0;
  char block[1024];
  for (std::size_t i = 0; i < sizeof block; ++i) block[i] = 'f';
  for (;;) {
    // A write may take part of the block; the part is counted and the next round tries again until
    // the terminal refuses.
    ssize_t n = ::write(slave_, block, sizeof block);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return total;
  }
}

// Counts the entries of /proc/self/fd, leaving out "." and "..". With 0, 1 and 2 open, the
// directory itself makes a fourth entry and the result is 3. If the directory cannot be opened the
// result is 0.
std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory's own
}

}  // namespace kv_test
