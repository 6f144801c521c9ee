#pragma once
// A network receipt printer of the tests' own on 127.0.0.1: answers DLE EOT status
// requests with scripted bytes (or not at all), records every connection's bytes and
// whether the client half-closed, and closes when the client does (or holds on).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv_test {

class FakePrinter {
 public:
  struct Connection {
    std::vector<std::uint8_t> received;
    bool fin = false;     // the client shut down its sending side
    bool closed = false;  // the fake is done with it
  };

  // Binds 127.0.0.1 (or `ip`) on `port` (0: the system's choice) and serves.
  explicit FakePrinter(std::string ip = "127.0.0.1", std::uint16_t port = 0);
  ~FakePrinter();
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::string address() const;  // "ip:port"

  // The answer to DLE EOT n: a byte, or nothing (silence). Unscripted n are silent.
  void reply(std::uint8_t n, std::optional<std::uint8_t> byte);
  // Keep the connection open this long after the client's half-close.
  void hold_after_fin(std::chrono::milliseconds hold);

  // Stop reading once a connection has received `bytes` (until the fake stops).
  void stall_after(std::size_t bytes);
  // Reset the connection once it has received `bytes`.
  void close_after(std::size_t bytes);

  std::vector<Connection> connections() const;
  // Blocks until `n` connections are done, at most `timeout`.
  bool wait_closed(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void accept_loop();
  void serve(int fd, std::size_t index);

  std::string ip_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::map<std::uint8_t, std::optional<std::uint8_t>> replies_;
  std::chrono::milliseconds hold_{0};
  std::optional<std::size_t> stall_after_;
  std::optional<std::size_t> close_after_;
  std::vector<Connection> conns_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port();

}  // namespace kv_test
