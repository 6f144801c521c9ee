#pragma once
// Raw TCP printing: the address the user typed to a connected socket (default port
// 9100, a connect time-out, a short retry policy), the job sent in pieces, and the
// half-close that lets the printer finish. Everything here blocks its thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "kavdron_print_core/error.hpp"
#include "platform/core/result.hpp"

namespace kavdron_print_core::net {

using namespace std::chrono_literals;

inline constexpr std::uint16_t kDefaultPort = 9100;
inline constexpr std::size_t kPieceBytes = 4096;

// The limits of one connection; tests shorten them and record the pauses.
struct Timing {
  std::chrono::milliseconds connect_timeout = 4000ms;
  int attempts = 3;
  // Before the 2nd and the 3rd attempt.
  std::chrono::milliseconds pauses[2] = {500ms, 1500ms};
  std::chrono::milliseconds send_timeout = 20000ms;
  std::chrono::milliseconds status_timeout = 800ms;
  std::chrono::milliseconds drain_read_timeout = 500ms;
  std::chrono::milliseconds drain_budget = 5000ms;
  // Waits between attempts; empty sleeps the thread.
  std::function<void(std::chrono::milliseconds)> pause;
};

// One connected TCP stream, closed when dropped.
class Stream {
 public:
  Stream() = default;
  explicit Stream(int fd) : fd_(fd) {}
  ~Stream() { close(); }
  Stream(Stream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// The typed address as the printer code uses it.
struct Address {
  std::string shown;   // trimmed, as typed, without an added port
  std::string socket;  // the socket-address text to resolve ("host:port", "[v6]:port")
};

// Trim, refuse empty text or inner white space, add ":9100" or bracket a bare IPv6
// address; net_invalid_address otherwise.
platform::Result<Address, PrintError> parse(std::string_view typed);

// A connected stream (TCP_NODELAY, send time-out set), or the first error that ends
// the attempts.
platform::Result<Stream, PrintError> open(std::string_view address, const Timing& timing = {});

// Sends all of `bytes` without SIGPIPE, resuming interrupted sends; a send that
// accepts nothing is an error.
std::error_code send_all(int fd, std::span<const std::uint8_t> bytes);

// Writes one whole piece or answers why not.
using Writer = std::function<std::error_code(std::span<const std::uint8_t>)>;
// The job in pieces of 4096 bytes; a failed piece gives interrupted (some pieces
// went out) or net_unreachable naming `shown`, with "{error}, after {n} bytes".
platform::Result<void, PrintError> send_job(std::span<const std::uint8_t> bytes, std::string_view shown,
                                            const Writer& write);

// Open, status check, the job, then finish.
platform::Result<void, PrintError> print(std::string_view address, std::span<const std::uint8_t> bytes,
                                         const Timing& timing = {});

// Half-closes, reads and drops what the printer still sends (at most the drain
// budget), then closes. Never fails.
void finish(Stream stream, const Timing& timing = {});

// Sets the receive time-out of a socket; failures are ignored.
void set_read_timeout(int fd, std::chrono::milliseconds timeout);

}  // namespace kavdron_print_core::net
