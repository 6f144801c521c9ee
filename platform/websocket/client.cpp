/*
 * Opens client WebSockets and carries their traffic. connect() parses the URL, opens a TCP socket,
 * adds TLS for wss and performs the HTTP upgrade; a detached loop then reads messages into a
 * channel that next() drains. Sends, pings and closes are spawned on the stream's executor.
 * Running operations share ownership of the connection, so it can outlive the WebSocket, whose
 * destructor drops the receiver and posts an abort that ends the loop.
 */
#include "platform/websocket/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <utility>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/websocket/url.hpp"

namespace platform::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Completions yield the error code inside a tuple instead of throwing, hence the structured
// bindings at the awaits.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long a close waits for the peer's answering close frame.
constexpr std::chrono::seconds kCloseWait{5};

// The second field is the HTTP status, and 0 means the failure is not tied to one. Only a refused
// upgrade sets it.
Error fail(std::string text) { return Error{std::move(text), 0}; }
Error fail(std::string_view what, const boost::system::error_code& ec) {
  return fail(fmt::format("{}: {}", what, ec.message()));
}

}  // namespace

// Hides the stream type, so plain and TLS connections fit behind the same WebSocket.
struct WebSocket::Impl {
  virtual ~Impl() = default;
  virtual Task<Result<void, Error>> send_text(std::string text) = 0;
  virtual Task<Result<void, Error>> ping() = 0;
  virtual Task<void> close() = 0;
  virtual void abort() = 0;
  virtual asio::any_io_executor executor() = 0;

  // Empty until start_reading() fills it, and optional so that the destructor can drop the
  // receiver ahead of the rest.
  std::optional<rt::Receiver<Frame>> frames;
  // Set by next() once it has delivered a Close or Error frame.
  bool ended = false;
};

namespace {

// `Next` is the layer below the WebSocket protocol: a TCP stream, or TLS over one. An instance
// must be owned by a shared_ptr, because its operations call shared_from_this() to stay alive
// while suspended.
template <class Next>
struct Conn final : WebSocket::Impl, std::enable_shared_from_this<Conn<Next>> {
  template <class... Args>
  explicit Conn(Args&&... args) : ws(std::forward<Args>(args)...) {}

  websocket::stream<Next> ws;

  // `text` is taken by value so it lives in the coroutine frame, since asio::buffer only points at
  // it. Beast permits one message write at a time, so a send has to finish before the next one
  // starts.
  Task<Result<void, Error>> send_text(std::string text) override {
    auto self = this->shared_from_this();
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), kTuple);
    if (ec) co_return err(fail("websocket write failed", ec));
    co_return Result<void, Error>{};
  }

  // Success means the ping was written, not answered. The answer arrives later as a Pong frame
  // from next().
  Task<Result<void, Error>> ping() override {
    auto self = this->shared_from_this();
    auto [ec] = co_await ws.async_ping(websocket::ping_data{}, kTuple);
    if (ec) co_return err(fail("websocket ping failed", ec));
    co_return Result<void, Error>{};
  }

  Task<void> close() override {
    auto self = this->shared_from_this();
    // The answering close frame is awaited only so long; the stream is dropped after.
    ws.set_option(websocket::stream_base::timeout{kCloseWait, websocket::stream_base::none(), false});
    // The outcome is dropped: the caller is not told whether the peer answered or the time ran
    // out.
    co_await ws.async_close(websocket::close_reason{}, kTuple);
  }

  // Posted because the caller may be on another thread, while the socket belongs to the stream's
  // executor. The captured pointer keeps the connection alive until then. Closing the socket makes
  // a pending read fail, which ends read_loop(); no close frame is sent.
  void abort() override {
    asio::post(ws.get_executor(), [self = this->shared_from_this()] {
      boost::system::error_code ignore;
      beast::get_lowest_layer(self->ws).socket().shutdown(tcp::socket::shutdown_both, ignore);
      beast::get_lowest_layer(self->ws).socket().close(ignore);
    });
  }

  asio::any_io_executor executor() override { return ws.get_executor(); }

  // Reads messages into the frame queue until the connection ends or nobody listens.
  static Task<void> read_loop(std::shared_ptr<Conn> self, rt::Sender<Frame> out) {
    for (;;) {
      // async_read() appends a whole message, so a fresh buffer keeps one message from running
      // into the next.
      beast::flat_buffer buf;
      auto [ec, n] = co_await self->ws.async_read(buf, kTuple);
      if (ec == websocket::error::closed) {
        out.send(Frame{Frame::Kind::Close, {}});
        co_return;
      }
      if (ec) {
        out.send(Frame{Frame::Kind::Error, fmt::format("websocket read failed: {}", ec.message())});
        co_return;
      }
      // got_text() describes the message just read, so it is asked before the next read begins.
      auto kind = self->ws.got_text() ? Frame::Kind::Text : Frame::Kind::Binary;
      if (!out.send(Frame{kind, beast::buffers_to_string(buf.data())})) co_return;
    }
  }

  // Called once, after the handshake. The callback is set before the loop starts, so no early ping
  // is missed, and it copies the sender before the loop takes it by move.
  void start_reading() {
    auto [tx, rx] = rt::unbounded_channel<Frame>();
    frames.emplace(std::move(rx));
    // Pings and pongs are seen inside reads; close frames end the read instead.
    ws.control_callback([tx](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::close) return;
      tx.send(Frame{kind == websocket::frame_type::ping ? Frame::Kind::Ping : Frame::Kind::Pong, std::string(payload)});
    });
    asio::co_spawn(ws.get_executor(), read_loop(this->shared_from_this(), std::move(tx)), asio::detached);
  }
};

bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// A literal address skips name resolution. Otherwise the resolved endpoints are tried in order:
// the first that connects wins, and if none does, the error of the last attempt is reported.
Task<Result<tcp::socket, Error>> open_tcp(asio::any_io_executor ex, std::string host, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, port);
  } else {
    // Named: g++ 12 destroys a capturing lambda temporary inside co_await twice.
    auto resolve = [host, port] {
      // resolve() blocks here, so it runs through rt::blocking() with a context of its own and
      // does not hold up the caller's executor.
      asio::io_context ctx;
      tcp::resolver resolver(ctx);
      boost::system::error_code rec;
      auto results = resolver.resolve(host, std::to_string(port), rec);
      std::vector<tcp::endpoint> out;
      if (!rec) {
        for (const auto& r : results) out.push_back(r.endpoint());
      }
      return std::make_pair(rec, out);
    };
    auto resolved = co_await rt::blocking(std::move(resolve));
    if (resolved.first) co_return err(fail("name resolution failed", resolved.first));
    if (resolved.second.empty()) co_return err(fail(fmt::format("{} resolved to no address", host)));
    endpoints = std::move(resolved.second);
  }
  boost::system::error_code last;
  for (const auto& ep : endpoints) {
    // Each attempt gets a new socket, because one whose connect failed should not be used to
    // connect again.
    tcp::socket sock(ex);
    auto [cec] = co_await sock.async_connect(ep, kTuple);
    if (!cec) {
      boost::system::error_code ignore;
      sock.set_option(tcp::no_delay(true), ignore);  // a failure only costs latency
      co_return std::move(sock);
    }
    last = cec;
  }
  co_return err(fail("connect failed", last));
}

// OpenSSL's verification result names the cause, such as an expired certificate, where the error
// code only says that verification failed. If it is X509_V_OK the handshake failed for another
// reason, and the code alone is reported.
std::string tls_failure(SSL* ssl, const boost::system::error_code& ec) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return fmt::format("TLS handshake failed: {}: {}", ec.message(), X509_verify_cert_error_string(verify));
  }
  return fmt::format("TLS handshake failed: {}", ec.message());
}

template <class Next>
Task<Result<std::unique_ptr<WebSocket>, Error>> upgrade(std::shared_ptr<Conn<Next>> conn, const Url& url) {
  // The client speaks only these two schemes; anything else is refused before the request.
  if (url.scheme != "ws" && url.scheme != "wss") {
    co_return err(fail(fmt::format("websocket handshake failed: unsupported URL scheme \"{}\"", url.scheme)));
  }
  // "Upgrade" as RFC 6455 writes it, in the place the request builder gave "upgrade".
  conn->ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    namespace http = beast::http;
    // Copied first, because the request returns a view into a field that the erase below frees.
    // With all three fields erased, set() adds them again in the order written here.
    const std::string key(req[http::field::sec_websocket_key]);
    req.erase(http::field::connection);
    req.erase(http::field::sec_websocket_key);
    req.erase(http::field::sec_websocket_version);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_key, key);
    req.set(http::field::sec_websocket_version, "13");
  }));
  websocket::response_type res;
  auto [ec] = co_await conn->ws.async_handshake(res, url.authority, url.target, kTuple);
  if (ec) {
    // A refusal with status 403 gives the text "HTTP 403" and the status 403. With 101 the server
    // did agree to switch, so the stream's own error says more about what was wrong.
    int status = static_cast<int>(res.result_int());
    if (status != 0 && status != 101) co_return err(Error{fmt::format("HTTP {}", status), status});
    co_return err(fail("websocket handshake failed", ec));
  }
  // Frames are read only after a successful handshake, and the channel exists before the WebSocket
  // is handed out, so next() can wait on it at once.
  conn->start_reading();
  co_return std::make_unique<WebSocket>(conn);
}

}  // namespace

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// With the receiver gone, a message still being read is not queued and the loop stops; the abort
// ends a read that is waiting. For an orderly end, await close() first.
WebSocket::~WebSocket() {
  impl_->frames.reset();
  impl_->abort();
}

// Writes run on the stream's own executor, where its reads run, whichever task awaits them.
Task<Result<void, Error>> WebSocket::send_text(std::string text) {
  auto op = impl_->send_text(std::move(text));
  co_return co_await asio::co_spawn(impl_->executor(), std::move(op), asio::use_awaitable);
}
Task<Result<void, Error>> WebSocket::ping() {
  auto op = impl_->ping();
  co_return co_await asio::co_spawn(impl_->executor(), std::move(op), asio::use_awaitable);
}
Task<void> WebSocket::close() {
  auto op = impl_->close();
  co_await asio::co_spawn(impl_->executor(), std::move(op), asio::use_awaitable);
}

// An Error frame is delivered once, and later calls answer Close without waiting. A channel that
// has run dry with no sender left also reads as Close.
Task<Frame> WebSocket::next() {
  if (impl_->ended || !impl_->frames) co_return Frame{Frame::Kind::Close, {}};
  auto frame = co_await impl_->frames->recv();
  if (!frame) frame = Frame{Frame::Kind::Close, {}};
  if (frame->kind == Frame::Kind::Close || frame->kind == Frame::Kind::Error) impl_->ended = true;
  co_return std::move(*frame);
}

Task<Result<std::unique_ptr<WebSocket>, Error>> connect(std::string text, ConnectOptions options) {
  auto parsed = parse_url(text);
  if (!parsed) co_return err(fail(std::move(parsed).error()));
  const Url url = std::move(*parsed);
  if (url.host.empty()) co_return err(fail("no host"));
  const bool tls = url.scheme == "wss";
  // Port 0 means the URL named none, so wss gets 443 and other schemes 80. An unknown scheme
  // counts as plain here and is turned down in upgrade().
  const std::uint16_t port = url.port != 0 ? url.port : (tls ? 443 : 80);

  // The socket is bound to the calling coroutine's executor, which then serves the connection's
  // reads and writes.
  auto ex = co_await asio::this_coro::executor;
  auto sock = co_await open_tcp(ex, url.host, port);
  if (!sock) co_return err(std::move(sock).error());

  if (!tls) {
    auto conn = std::make_shared<Conn<beast::tcp_stream>>(std::move(*sock));
    co_return co_await upgrade(conn, url);
  }

  boost::system::error_code ec;
  // The SSL object made from this context holds its own reference to OpenSSL's part, so the
  // context need not outlive connect().
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->set_default_verify_paths(ec);
  // A given CA file is added to the system's default roots and does not replace them.
  if (!ec && options.ca_file) ctx->load_verify_file(*options.ca_file, ec);
  if (ec) co_return err(fail("TLS setup failed", ec));
  ctx->set_verify_mode(asio::ssl::verify_peer);

  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  auto conn = std::make_shared<Conn<TlsStream>>(beast::tcp_stream(std::move(*sock)), *ctx);
  // The checks below are set on this handle and must be in place before the handshake, which is
  // when the certificate is verified.
  SSL* ssl = conn->ws.next_layer().native_handle();
  // A name is checked against the certificate's names and sent as SNI; an address is
  // checked against its IP entries and never sent as SNI.
  if (is_ip_address(url.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
  } else {
    // A wildcard has to stand for a whole label: *.name can match, w*.name cannot.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Both calls return 1 on success. Without the first, a valid certificate issued for another
    // host would pass; without the second, a server with several names could not tell which
    // certificate to present.
    if (SSL_set1_host(ssl, url.host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1) {
      co_return err(fail("TLS setup failed: bad host name"));
    }
  }
  // TLS has to be up before upgrade() runs, so that the HTTP request already travels encrypted.
  auto [hec] = co_await conn->ws.next_layer().async_handshake(asio::ssl::stream_base::client, kTuple);
  if (hec) co_return err(fail(tls_failure(ssl, hec)));
  co_return co_await upgrade(conn, url);
}

}  // namespace platform::ws
