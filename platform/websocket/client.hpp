#pragma once
// An RFC 6455 client: plain TCP for "ws", TLS for "wss" (the system's trusted CAs, peer
// and host-name verification), the standard opening handshake and no header of its own.
#include <memory>
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace platform::ws {

using rt::Task;


struct Error {
  std::string text;     // one line; never the URL
  int http_status = 0;  // the handshake's answer when it was an HTTP status other than 101
};

struct ConnectOptions {
  // Trusted in addition to the system's default verify paths.
  std::optional<std::string> ca_file;
};

struct Frame {
  enum class Kind { Text, Binary, Ping, Pong, Close, Error };
  Kind kind = Kind::Text;
  std::string data;  // the message, the control payload, or the error text
};

class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl);
  // Closes the connection without a close frame.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // From any task; one write at a time.
  Task<Result<void, Error>> send_text(std::string text);
  Task<Result<void, Error>> ping();
  // A close frame without status or reason; waits a bounded time for the peer's answer.
  Task<void> close();
  // The next frame, pings and pongs included (a ping is answered by the client itself).
  // After a Close or Error frame every further call gives Close. Cancelling the wait
  // loses no frame.
  Task<Frame> next();

 private:
  std::shared_ptr<Impl> impl_;
};

// Connects to `url` (its query included), running on the calling task's executor. Name
// resolution runs on the blocking pool. No time limit of its own.
Task<Result<std::unique_ptr<WebSocket>, Error>> connect(std::string url, ConnectOptions options = {});

}  // namespace platform::ws
