/*
 * Runs an io_context on one thread, where an accept coroutine starts a session coroutine for each
 * connection. A session reads a request, has it logged and matched to a script by path, then
 * answers, stalls or closes, and loops while the connection is kept alive. Test threads script
 * answers and read the log and counters through Impl's mutex, and a condition variable wakes them
 * when a request is logged or a session ends. The mutex is never held across a co_await, which
 * would block the only thread that can make progress.
 */
#include "tests/support/http_server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace kv_test {

namespace {

// The casts matter because tolower is undefined for negative values, which a plain char may hold.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const char* phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Lets a scripted header take the place of the one head_text would add.
bool has_header(const ScriptedResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (iequal(k, name)) return true;
  return false;
}

bool has_close(const ScriptedResponse& r) {
  for (const auto& [k, v] : r.headers)
    if (iequal(k, "Connection") && iequal(v, "close")) return true;
  return false;
}

// Status 200 with body "hello" and no headers gives "HTTP/1.1 200 OK", "Content-Length: 5" and the
// empty line. A scripted Content-Length is not checked against the body, so a test can announce a
// different length.
std::string head_text(const ScriptedResponse& r, bool chunked) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + (r.reason.empty() ? phrase(r.status) : r.reason) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  if (chunked) {
    if (!has_header(r, "Transfer-Encoding")) out += "Transfer-Encoding: chunked\r\n";
  } else if (!has_header(r, "Content-Length") && !has_header(r, "Transfer-Encoding")) {
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace

// An absent header gives nullopt, while one sent without a value gives an empty string.
std::optional<std::string> ServedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}
ScriptedResponse ScriptedResponse::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}
ScriptedResponse ScriptedResponse::stall() {
  ScriptedResponse r;
  r.mode = Mode::Stall;
  return r;
}
ScriptedResponse ScriptedResponse::close() {
  ScriptedResponse r;
  r.mode = Mode::Close;
  return r;
}

// `mu` guards the scripts, the log and the four counters. The io_context, acceptor, thread and
// port are set up by start() before the thread runs, and are taken down by stop() only after it is
// joined.
struct HttpServer::Impl {
  // Holds either a list or a handler; pick uses the list only when no handler is set.
  struct Script {
    std::vector<ScriptedResponse> list;
    // Keeps counting past the end of the list; pick limits it to the last entry.
    std::size_t next = 0;
    Handler handler;
  };

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::string, Script> scripts;
  std::vector<ServedRequest> log;
  std::size_t accepted = 0;
  std::size_t closed = 0;
  std::size_t in_flight = 0;
  std::size_t peak = 0;

  // Optional so that stop() can destroy the context with its sessions and a later start() can
  // build a new one.
  std::optional<asio::io_context> ioc;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;

  // With a list of A and B, next runs 0, 1, 2 and the answers are A, B, B. The request is logged
  // before the lookup, so one that gets the 404 counts too, and a waiting test may wake before the
  // answer is sent.
  ScriptedResponse pick(const ServedRequest& r) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      log.push_back(r);
      cv.notify_all();
      auto it = scripts.find(r.path);
      if (it == scripts.end()) return ScriptedResponse::text(404, "not scripted");
      auto& s = it->second;
      if (!s.handler) {
        const auto& resp = s.list[std::min(s.next, s.list.size() - 1)];
        ++s.next;
        return resp;
      }
      // Copied so that on() can replace the script while the handler runs. The handler runs on the
      // server's only thread, so other sessions wait until it returns.
      handler = s.handler;
    }
    return handler(r);  // outside the lock: it may ask the server things
  }

  // Reached only when a session runs to its end; sessions destroyed by stop() are not counted.
  void note_closed() {
    std::lock_guard lock(mu);
    ++closed;
    cv.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // as_tuple returns errors as values instead of throwing them, so the loop can end quietly.
      auto [ec, sock] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        ++accepted;
      }
      asio::co_spawn(acceptor->get_executor(), session(std::move(sock)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket sock) {
    auto tuple = asio::as_tuple(asio::use_awaitable);
    // Lives as long as the connection, because a read may take in bytes of the next request. The
    // parser is new each time, as it handles a single message.
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // At most 64 KiB of header and 64 MiB of body. A larger request makes the read fail, which
      // closes the connection without logging it.
      parser.header_limit(64 * 1024);
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(sock, buf, parser, tuple);
      if (ec) break;
      const auto& req = parser.get();
      ServedRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      // "/a?x=1?y" splits at the first "?" into path "/a" and query "x=1?y". Without one, substr
      // takes the whole target as the path.
      auto q = r.target.find('?');
      r.path = r.target.substr(0, q);
      r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = req.body();
      const bool keep_alive = req.keep_alive();
      {
        std::lock_guard lock(mu);
        // Increments first, so the peak includes this request. It comes before pick, so a
        // handler's running time counts as time in flight.
        peak = std::max(peak, ++in_flight);
      }
      // Ends the request's time in flight on every way out of this iteration.
      struct Done {
        Impl* i;
        // Takes `mu`, so no exit from the iteration may already hold it. It also runs when stop()
        // destroys a suspended session.
        ~Done() {
          std::lock_guard lock(i->mu);
          --i->in_flight;
        }
      } done{this};
      ScriptedResponse resp = pick(r);

      // Suspends this session only; others go on being served. The delay comes before the mode is
      // checked, so it applies to a stall or a close as well.
      if (resp.delay.count() > 0) {
        asio::steady_timer t(sock.get_executor(), resp.delay);
        co_await t.async_wait(tuple);
      }
      if (resp.mode == ScriptedResponse::Mode::Close) break;
      if (resp.mode == ScriptedResponse::Mode::Stall) {
        char scratch[512];
        // Discards whatever the client sends until the read fails, which is how its closing is
        // noticed. The request stays in flight meanwhile.
        for (;;) {
          auto [rec, got] = co_await sock.async_read_some(asio::buffer(scratch), tuple);
          if (rec) break;
        }
        break;
      }
      const bool chunked = !resp.chunks.empty();
      std::string head = head_text(resp, chunked);
      if (!chunked) head += resp.body;
      auto [wec, w] = co_await asio::async_write(sock, asio::buffer(head), tuple);
      if (wec) break;
      if (chunked) {
        bool failed = false;
        // Waits between chunks but not before the first: three chunks 50 ms apart take two waits,
        // 100 ms.
        for (std::size_t i = 0; i < resp.chunks.size() && !failed; ++i) {
          if (i > 0 && resp.chunk_delay.count() > 0) {
            asio::steady_timer t(sock.get_executor(), resp.chunk_delay);
            co_await t.async_wait(tuple);
          }
          const auto& c = resp.chunks[i];
          if (c.empty()) continue;  // an empty chunk would end the body
          char size[32];
          // The size line is hexadecimal, so a chunk of 26 bytes is preceded by "1a".
          std::snprintf(size, sizeof size, "%zx\r\n", c.size());
          std::string piece = std::string(size) + c + "\r\n";
          auto [cec, cw] = co_await asio::async_write(sock, asio::buffer(piece), tuple);
          failed = static_cast<bool>(cec);
        }
        if (failed) break;
        // The zero-size chunk ends the body. If every scripted chunk is empty, this is all that
        // follows the head.
        static const std::string last = "0\r\n\r\n";
        auto [eec, ew] = co_await asio::async_write(sock, asio::buffer(last), tuple);
        if (eec) break;
      }
      // The client's wish decides unless the script carries "Connection: close".
      if (!keep_alive || has_close(resp)) break;
    }
    // Errors are ignored because the client may have gone already. The count comes last, so
    // wait_for_closed sees a connection only once its socket is closed.
    boost::system::error_code ignore;
    sock.shutdown(tcp::socket::shutdown_both, ignore);
    sock.close(ignore);
    note_closed();
  }
};

HttpServer::HttpServer() : impl_(std::make_shared<Impl>()) {}

HttpServer::~HttpServer() { stop(); }

// A second call while running returns the same port. The accept coroutine is spawned before the
// thread starts, since run() returns at once when the context has no work.
std::uint16_t HttpServer::start() {
  auto& i = *impl_;
  if (i.thread.joinable()) return i.port;
  i.ioc.emplace(1);
  i.acceptor.emplace(*i.ioc);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  i.acceptor->open(ep.protocol());
  i.acceptor->set_option(tcp::acceptor::reuse_address(true));
  i.acceptor->bind(ep);
  i.acceptor->listen(asio::socket_base::max_listen_connections);
  i.port = i.acceptor->local_endpoint().port();
  asio::co_spawn(*i.ioc, i.accept_loop(), asio::detached);
  i.thread = std::thread([&i] { i.ioc->run(); });
  return i.port;
}

// Does nothing when not running. It must not be called from a handler, which runs on the thread
// being joined. Scripts, log and counters survive, so a restart continues them, usually on another
// port.
void HttpServer::stop() {
  auto& i = *impl_;
  if (!i.thread.joinable()) return;
  i.ioc->stop();
  i.thread.join();
  // The acceptor uses the context and so goes first. `mu` must not be held here, as destroying a
  // session in flight locks it.
  i.acceptor.reset();
  i.ioc.reset();  // destroys the sessions, closing their sockets
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// A list of one, so the same answer is repeated for each request.
void HttpServer::on(std::string path, ScriptedResponse response) {
  on(std::move(path), std::vector<ScriptedResponse>{std::move(response)});
}

// An empty list is refused because pick needs a last entry to repeat. Scripting a path again
// replaces its old script and starts from the first response.
void HttpServer::on(std::string path, std::vector<ScriptedResponse> responses) {
  if (responses.empty()) throw std::invalid_argument("no responses");
  std::lock_guard lock(impl_->mu);
  impl_->scripts[std::move(path)] = Impl::Script{std::move(responses), 0, {}};
}

void HttpServer::on(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[std::move(path)] = Impl::Script{{}, 0, std::move(handler)};
}

std::vector<ServedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log.size();
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

std::size_t HttpServer::closed_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closed;
}

// A high-water mark since construction; it does not fall when requests finish.
std::size_t HttpServer::peak_in_flight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->peak;
}

// Counts requests as they are received, so true does not mean the n-th has been answered.
bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

bool HttpServer::wait_for_closed(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->closed >= n; });
}

}  // namespace kv_test
