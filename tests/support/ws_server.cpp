/*
 * Serves scripted WebSocket connections from one io_context thread. Each accepted socket gets a
 * session(), which reads the HTTP request and then relays it to another port, leaves it
 * unanswered, refuses it or upgrades it. An upgraded connection has a reader, which records what
 * arrives and queues the scripted frames, and a writer, which sends the queue. The queue belongs
 * to the io_context thread, so send() posts its work there; scripts and records are shared with
 * the test's thread under `mu`.
 */
#include "tests/support/ws_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <deque>
#include <mutex>
#include <thread>

namespace kv_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

struct Conn {
  explicit Conn(tcp::socket s) : ws(std::move(s)), wake(ws.get_executor()) {
    // The timer is a signal, not a clock: set to the far future, it completes when somebody
    // cancels it.
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer wake;
  // Has no lock, because it is touched on the io_context thread alone.
  std::deque<WsOut> queue;
  // Guarded by Impl::mu.
  std::vector<std::string> texts;
  std::size_t pings = 0;
  // Unset until a close frame is read; an empty string means that the frame carried no code.
  std::optional<std::string> client_close;
  bool ended = false;
};

struct WsServer::Impl {
  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mu;
  std::uint16_t http_port = 0;
  // Holds at least one entry at all times, or size() - 1 in take_script() would wrap around.
  std::vector<WsScript> scripts{WsScript{}};
  std::size_t next_script = 0;
  std::vector<WsHandshake> handshakes;
  std::vector<std::shared_ptr<Conn>> conns;

  // Hands out scripts by order of handshake. With two scripts, the indexes used are 0, 1, 1 and so
  // on, as min() holds the index at the last one.
  WsScript take_script() {
    std::lock_guard lock(mu);
    auto s = scripts[std::min(next_script, scripts.size() - 1)];
    ++next_script;
    return s;
  }

  // Must run on the io_context thread. If the writer is busy the cancel does nothing, but the
  // frames are not missed: the writer looks at the queue again before it waits.
  void push(const std::shared_ptr<Conn>& c, std::vector<WsOut> frames) {
    for (auto& f : frames) c->queue.push_back(std::move(f));
    c->wake.cancel();
  }

  // The one place that sends queued frames, one at a time, since a Beast stream allows no two
  // writes at once.
  asio::awaitable<void> writer(std::shared_ptr<Conn> c) {
    for (;;) {
      while (!c->queue.empty()) {
        // Moved out into the coroutine's own frame, so the data stays valid while the write is
        // under way, even if push() adds to the queue meanwhile.
        auto out = std::move(c->queue.front());
        c->queue.pop_front();
        boost::system::error_code ec;
        switch (out.kind) {
          case WsOut::Kind::Text:
            c->ws.text(true);
            std::tie(ec, std::ignore) = co_await c->ws.async_write(asio::buffer(out.data), kTuple);
            break;
          case WsOut::Kind::Binary:
            c->ws.binary(true);
            std::tie(ec, std::ignore) = co_await c->ws.async_write(asio::buffer(out.data), kTuple);
            break;
          case WsOut::Kind::Ping: std::tie(ec) = co_await c->ws.async_ping({}, kTuple); break;
          case WsOut::Kind::Close: std::tie(ec) = co_await c->ws.async_close(websocket::close_code::normal, kTuple); break;
          case WsOut::Kind::Drop: {
            boost::system::error_code ignore;
            // Closes the TCP socket under the WebSocket stream, so the client gets no close frame.
            // The error set below then ends the writer.
            beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_both, ignore);
            beast::get_lowest_layer(c->ws).socket().close(ignore);
            ec = asio::error::operation_aborted;
            break;
          }
        }
        // Any error ends the writer for good; frames still queued are not sent.
        if (ec) co_return;
      }
      co_await c->wake.async_wait(kTuple);
      // The reader also wakes the writer when the connection ends, and this check lets it leave
      // then.
      if (!c->ws.is_open()) co_return;
    }
  }

  // Beast handles pings and close frames from the client as part of a read. That is why returning
  // early for stop_reading leaves pings unanswered and uncounted, and `ended` false.
  asio::awaitable<void> reader(std::shared_ptr<Conn> c, WsScript script) {
    bool first = true;
    for (;;) {
      beast::flat_buffer buf;
      auto [ec, n] = co_await c->ws.async_read(buf, kTuple);
      // Taken after the wait and released at the end of the round, so the mutex is not held across
      // a co_await, which would block the test's thread until the next message.
      std::lock_guard lock(mu);
      if (ec) {
        if (ec == websocket::error::closed) {
          auto r = c->ws.reason();
          // Code 1000 with the reason "bye" becomes "1000:bye", without a reason "1000:", and a
          // close frame without a code an empty string.
          c->client_close = r.code == websocket::close_code::none ? std::string()
                                                                  : std::to_string(r.code) + ":" + std::string(r.reason.data(), r.reason.size());
        }
        c->ended = true;
        c->wake.cancel();
        co_return;
      }
      if (c->ws.got_text()) c->texts.push_back(beast::buffers_to_string(buf.data()));
      if (first) {
        first = false;
        // Safe under the lock, as push() does not take `mu` itself.
        push(c, script.on_first);
        if (script.stop_reading) co_return;
      }
    }
  }

  // The request already read goes out again, then both directions are copied until either ends.
  asio::awaitable<void> pass_on(beast::tcp_stream stream, beast::flat_buffer buf, http::request<http::string_body> req,
                                std::uint16_t http_port_to) {
    // Shared, because each copying coroutine uses both sockets and either may finish last.
    auto down = std::make_shared<tcp::socket>(stream.release_socket());
    auto up = std::make_shared<tcp::socket>(ioc);
    auto [cec] = co_await up->async_connect({asio::ip::make_address("127.0.0.1"), http_port_to}, kTuple);
    if (cec) co_return;
    // The request was parsed, so it is written out anew from its fields and body.
    auto [wec, wn] = co_await http::async_write(*up, req, kTuple);
    if (wec) co_return;
    // The read may have taken in bytes beyond the first request; they must go out before copying
    // starts, or the backend would miss them.
    auto [lec, ln] = co_await asio::async_write(*up, buf.data(), kTuple);
    if (lec) co_return;
    // Captures nothing and gets the sockets as parameters, which live in the coroutine's frame, so
    // the detached copy does not depend on this lambda.
    auto copy = [](std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> into) -> asio::awaitable<void> {
      std::array<char, 16384> chunk;
      for (;;) {
        auto [ec, n] = co_await from->async_read_some(asio::buffer(chunk), kTuple);
        if (ec) break;
        auto [wec2, w] = co_await asio::async_write(*into, asio::buffer(chunk.data(), n), kTuple);
        if (wec2) break;
      }
      boost::system::error_code ignore;
      // Closing both sockets makes the opposite copy fail and end as well.
      from->close(ignore);
      into->close(ignore);
    };
    asio::co_spawn(ioc, copy(up, down), asio::detached);
    auto inbound = copy(down, up);
    co_await std::move(inbound);
  }

  asio::awaitable<void> session(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    auto [rec, rn] = co_await http::async_read(stream, buf, req, kTuple);
    if (rec) co_return;
    std::uint16_t http_to = 0;
    {
      std::lock_guard lock(mu);
      // Copied under the lock, as the value is needed after it is released and pass_http_to() may
      // change it from the test's thread.
      http_to = http_port;
    }
    if (http_to != 0 && !websocket::is_upgrade(req)) {
      auto passing = pass_on(std::move(stream), std::move(buf), std::move(req), http_to);
      co_await std::move(passing);
      co_return;
    }
    auto script = take_script();
    {
      WsHandshake h;
      h.target = std::string(req.target());
      for (const auto& f : req) h.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      std::lock_guard lock(mu);
      handshakes.push_back(std::move(h));
    }
    if (script.status == 0) {
      // Holds the connection unanswered until the client gives up or the server stops.
      std::array<char, 256> sink;
      auto wait = stream.async_read_some(asio::buffer(sink), kTuple);
      co_await std::move(wait);
      co_return;
    }
    if (script.status != 101) {
      // 11 is Beast's notation for HTTP/1.1. prepare_payload() sets the Content-Length from the
      // body, here 7.
      http::response<http::string_body> res{static_cast<http::status>(script.status), 11};
      res.body() = "refused";
      res.prepare_payload();
      co_await http::async_write(stream, res, kTuple);
      boost::system::error_code ignore;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignore);
      co_return;
    }
    auto c = std::make_shared<Conn>(stream.release_socket());
    // Holds a plain pointer: the callback is stored in the Conn's own stream, and a shared_ptr
    // would keep the Conn alive for ever. It takes the lock itself, which works because the reader
    // locks only after its read has completed.
    c->ws.control_callback([this, raw = c.get()](websocket::frame_type kind, beast::string_view) {
      std::lock_guard lock(mu);
      if (kind == websocket::frame_type::ping) ++raw->pings;
    });
    // The request has already been read from the socket, so the upgrade is answered from `req`.
    auto [aec] = co_await c->ws.async_accept(req, kTuple);
    if (aec) co_return;
    {
      std::lock_guard lock(mu);
      // Added after a successful upgrade and not removed later, so an index keeps its meaning and
      // the records can be read after the connection has ended.
      conns.push_back(c);
    }
    asio::co_spawn(ioc, writer(c), asio::detached);
    co_await reader(c, std::move(script));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor->async_accept(kTuple);
      if (ec) co_return;
      boost::system::error_code ignore;
      sock.set_option(tcp::no_delay(true), ignore);  // frames go out back to back, as a server's would
      asio::co_spawn(ioc, session(std::move(sock)), asio::detached);
    }
  }
};

WsServer::WsServer() : impl_(std::make_shared<Impl>()) {}

WsServer::~WsServer() {
  // Pending coroutines are not run to their end; the join makes sure the thread has left run()
  // first.
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// To be called once: assigning a new thread over a running one would terminate the program. The
// port is bound before this returns, so a client can connect straight away; until then port() is
// 0.
std::uint16_t WsServer::start() {
  impl_->acceptor.emplace(impl_->ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl_->port = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
  return impl_->port;
}

std::uint16_t WsServer::port() const { return impl_->port; }
std::string WsServer::url(const std::string& path) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void WsServer::script(std::vector<WsScript> scripts) {
  std::lock_guard lock(impl_->mu);
  // An empty list becomes one default script, which upgrades and sends nothing, to keep the list
  // from being empty. The count restarts, so the next handshake gets the first entry.
  impl_->scripts = scripts.empty() ? std::vector<WsScript>{WsScript{}} : std::move(scripts);
  impl_->next_script = 0;
}

void WsServer::pass_http_to(std::uint16_t port) {
  // Port 0 switches passing off again, and the setting applies to requests read from now on.
  std::lock_guard lock(impl_->mu);
  impl_->http_port = port;
}

std::vector<WsHandshake> WsServer::handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}
std::size_t WsServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}
std::vector<std::string> WsServer::texts(std::size_t conn) const {
  std::lock_guard lock(impl_->mu);
  // An index not yet reached gives an empty result, so a test can poll before the connection
  // exists. The other getters by index do the same.
  return conn < impl_->conns.size() ? impl_->conns[conn]->texts : std::vector<std::string>{};
}
std::size_t WsServer::pings(std::size_t conn) const {
  std::lock_guard lock(impl_->mu);
  return conn < impl_->conns.size() ? impl_->conns[conn]->pings : 0;
}
std::optional<std::string> WsServer::client_close(std::size_t conn) const {
  std::lock_guard lock(impl_->mu);
  return conn < impl_->conns.size() ? impl_->conns[conn]->client_close : std::nullopt;
}
bool WsServer::ended(std::size_t conn) const {
  std::lock_guard lock(impl_->mu);
  return conn < impl_->conns.size() && impl_->conns[conn]->ended;
}

void WsServer::send(std::size_t conn, std::vector<WsOut> frames) {
  // Returns before anything is sent. The index is looked up when the handler runs, and frames for
  // a connection that does not exist by then are dropped.
  asio::post(impl_->ioc, [impl = impl_, conn, frames = std::move(frames)]() mutable {
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lock(impl->mu);
      if (conn < impl->conns.size()) c = impl->conns[conn];
    }
    if (c) impl->push(c, std::move(frames));
  });
}

}  // namespace kv_test
