#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests: per-path responses
// (status, headers, body, chunks, delays, a stall, a close without answer)
// and a log of every request it received. It runs on its own thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kv_test {

struct ServedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target up to "?"
  std::string query;   // after the first "?", "" when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedResponse {
  enum class Mode {
    Answer,  // send the response
    Stall,   // never answer; hold the connection until the client closes it
    Close,   // close the connection without answering
  };
  Mode mode = Mode::Answer;
  int status = 200;
  std::string reason;  // "" uses the standard phrase for the status
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent whole with a Content-Length (unless a Content-Length or
  // Transfer-Encoding header is given, which is then sent as is).
  std::string body;
  // When not empty: sent with chunked transfer encoding, one chunk each,
  // `chunk_delay` apart; `body` is ignored.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_delay{0};
  // Waited before the response (or the close).
  std::chrono::milliseconds delay{0};

  static ScriptedResponse text(int status, std::string body, std::string content_type = "text/plain");
  static ScriptedResponse json(int status, std::string body);
  static ScriptedResponse stall();
  static ScriptedResponse close();
};

class HttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const ServedRequest&)>;

  HttpServer();
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving. Returns the port.
  std::uint16_t start();
  void stop();
  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string base_url() const;
  std::string url(std::string_view target) const { return base_url() + std::string(target); }

  // Scripts the answer for requests whose path (target without query) is `path`.
  // A list is served in order, its last entry repeated; paths never scripted get 404.
  void on(std::string path, ScriptedResponse response);
  void on(std::string path, std::vector<ScriptedResponse> responses);
  void on(std::string path, Handler handler);

  std::vector<ServedRequest> requests() const;
  std::size_t request_count() const;
  // Connections accepted, and those since closed (by either side).
  std::size_t connections() const;
  std::size_t closed_connections() const;
  // The most requests being answered at once: from the request read to the response's
  // last byte (or the close).
  std::size_t peak_in_flight() const;

  // Block until the condition holds, at most `timeout`; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_closed(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv_test
