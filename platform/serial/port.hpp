#pragma once
// A serial port opened for exclusive use: 8 data bits, no parity, 1 stop bit, no flow
// control, raw. Blocking calls; run them on a blocking thread.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/core/result.hpp"
#include "platform/serial/error.hpp"

namespace platform::serial {

struct PortSettings {
  std::uint32_t baud_rate = 9600;
  // How long one write waits for the port to take more bytes.
  std::chrono::milliseconds write_timeout{2000};
};

class Port {
 public:
  // Only a terminal device under /dev/ is opened, so a caller's path cannot make us write
  // into an ordinary file. Exclusive use: TIOCEXCL and an flock (root passes TIOCEXCL by).
  // With a speed other than 0, pending input and output are discarded and DTR is raised.
  static Result<Port, Error> open(const std::string& path, const PortSettings& settings);

  Port(Port&& other) noexcept;
  Port& operator=(Port&& other) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  Result<void, Error> set_rts(bool on);
  Result<void, Error> set_dtr(bool on);
  // All of `bytes`, each wait for the port bounded by the write time-out.
  Result<void, Error> write_all(std::span<const std::uint8_t> bytes);
  Result<void, Error> write_all(std::string_view bytes);
  // Gives up exclusive use and closes the descriptor; no drain.
  void close();

  int fd() const { return fd_; }

 private:
  Port(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  int fd_ = -1;
  std::chrono::milliseconds timeout_;
};

}  // namespace platform::serial
