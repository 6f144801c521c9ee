#pragma once
// An HTTP/1.1 and HTTPS client over libcurl's multi interface, driven by an
// Asio executor: no thread waits on a request, any number may be in flight.
//
// Awaiting a request that is then cancelled through the awaiting operation's
// cancellation slot (a `||`, a timer, an aborted task) removes the transfer at
// once and completes with Error::Kind::Cancelled.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/core/result.hpp"
#include "platform/http/detail/completion.hpp"
#include "platform/http/error.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/sink.hpp"
#include "platform/runtime/semaphore.hpp"

namespace platform::http {

struct Options {
  // Time allowed to connect, TLS handshake included. None by default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Time allowed for the whole request, body included. None by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Longest wait, from the start, for the head and then for each further piece of
  // the body. None by default.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Redirects are followed (http and https only) up to this many; 0 does not follow.
  int max_redirects = 10;
  // A transfer that receives nothing for this long is aborted (Error::Kind::Timeout), so a
  // silent server cannot hold a connection for ever. Whole seconds; none turns it off.
  std::optional<std::chrono::seconds> stall_timeout = std::chrono::minutes(5);
  // A body collected in memory (send without a sink) is refused past this size unless the
  // request sets its own max_body_bytes; an endless body would otherwise take all memory.
  std::optional<std::uint64_t> max_memory_body_bytes = 64ull << 20;
  // Requests beyond this many in flight on one client wait their turn, in order, so a
  // stuck server cannot take every file descriptor of the process.
  std::size_t max_in_flight = 64;
};

namespace detail {
class Multi;
}

class Client {
 public:
  // Requests run on the shared runtime's io_context.
  explicit Client(Options options = {});
  // Requests run on `executor`.
  Client(boost::asio::any_io_executor executor, Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Options& options() const { return options_; }

  // Sends the request and collects the whole body in memory.
  boost::asio::awaitable<Result<Response, Error>> send(Request request) const;
  boost::asio::awaitable<Result<Response, Error>> get(std::string url, Headers headers = {}) const {
    return send(Request::get(std::move(url), std::move(headers)));
  }

  // Sends the request and streams the body to `sink`, which must live until
  // the request completes. Gives the final response's head.
  boost::asio::awaitable<Result<Head, Error>> send(Request request, BodySink& sink) const;

  // The same as an Asio asynchronous operation with signature void(Result<Head, Error>).
  template <class Token>
  auto async_send(Request request, BodySink& sink, Token&& token) const {
    return boost::asio::async_initiate<Token, void(Result<Head, Error>)>(
        [multi = multi_](auto handler, Request req, BodySink* s) {
          detail::start(multi, std::move(req), s, std::move(handler));
        },
        token, std::move(request), &sink);
  }

 private:
  Options options_;
  std::shared_ptr<detail::Multi> multi_;
  std::shared_ptr<platform::rt::Semaphore> in_flight_;
};

}  // namespace platform::http
