#pragma once
// A pseudo-terminal standing in for a serial port: the slave's path is the port, the test
// reads what was written from the master. The test keeps a slave descriptor of its own, so
// the terminal stays up between the program's opens and closes.
#include <chrono>
#include <cstddef>
#include <string>

namespace kv_test {

class Pty {
 public:
  Pty();  // aborts when no pseudo-terminal can be had
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Everything readable from the master within `quiet` of the last byte (or of the call).
  std::string read_all(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
  // Exactly n bytes, waiting up to `timeout`; fewer when time runs out.
  std::string read_n(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Writes into the slave (without blocking) until the terminal takes no more; the bytes
  // so queued come out first on the master. Returns how many were queued.
  std::size_t fill();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Descriptors open in this process.
std::size_t open_descriptors();

}  // namespace kv_test
