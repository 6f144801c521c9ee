#pragma once
// A scripted WebSocket server on 127.0.0.1 for tests, on its own thread: each accepted
// connection follows the next script (the last one repeats): an HTTP status instead of
// the upgrade, frames sent once the client's first text frame arrives, then a close, a
// drop or silence; it can stop reading (so pings go unanswered) and records what came in.
// Requests that are no WebSocket upgrade can be passed on to a plain HTTP server, so one
// port serves a whole back end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv_test {

struct WsOut {
  enum class Kind { Text, Binary, Ping, Close, Drop };
  Kind kind = Kind::Text;
  std::string data;
  static WsOut text(std::string t) { return {Kind::Text, std::move(t)}; }
  static WsOut binary(std::string b) { return {Kind::Binary, std::move(b)}; }
  static WsOut ping() { return {Kind::Ping, {}}; }
  static WsOut close() { return {Kind::Close, {}}; }  // a close frame, then the answer is awaited
  static WsOut drop() { return {Kind::Drop, {}}; }    // the TCP connection is closed
};

struct WsScript {
  int status = 101;               // 0: never answered; any other: this HTTP status, then closed
  std::vector<WsOut> on_first;    // sent after the client's first text frame
  bool stop_reading = false;      // after the first text frame nothing more is read
};

struct WsHandshake {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
};

class WsServer {
 public:
  WsServer();
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  std::uint16_t start();
  std::uint16_t port() const;
  std::string url(const std::string& path = "/v1/realtime/ws") const;  // "ws://127.0.0.1:{port}{path}"

  void script(std::vector<WsScript> scripts);
  // Connections whose first request is no upgrade go, bytes as they come, to 127.0.0.1:`port`;
  // they take no script and are no handshake.
  void pass_http_to(std::uint16_t port);

  // Every handshake request received, upgraded or not.
  std::vector<WsHandshake> handshakes() const;
  // Connections that were upgraded, in order of arrival.
  std::size_t connections() const;
  std::vector<std::string> texts(std::size_t conn) const;
  std::size_t pings(std::size_t conn) const;
  // The payload of the client's close frame, when one came.
  std::optional<std::string> client_close(std::size_t conn) const;
  bool ended(std::size_t conn) const;

  // Sends on an upgraded connection, in order.
  void send(std::size_t conn, std::vector<WsOut> frames);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv_test
