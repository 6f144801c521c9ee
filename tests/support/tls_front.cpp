/*
 * Ends TLS on a loopback port and relays the plain bytes to a backend port, encrypting the answers
 * on the way back. The constructor makes and loads a certificate, starts listening and runs the
 * io_context on one thread. There accept_loop() starts a session per connection, which does the
 * handshake, connects to the backend and leaves one coroutine copying each way. The two share a
 * Pipe and, being on one thread, need no lock.
 */
#include "tests/support/tls_front.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace kv_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Both directions of one connection; whichever ends first closes both.
struct Pipe {
  // Declared before `up`, whose initialiser takes its executor from this stream.
  asio::ssl::stream<tcp::socket> tls;
  tcp::socket up;
  Pipe(tcp::socket s, asio::ssl::context& ctx) : tls(std::move(s), ctx), up(tls.get_executor()) {}
  // Closing makes the other direction's pending operation fail, so its loop ends and calls this
  // again; the second close is harmless because errors are ignored.
  void close() {
    boost::system::error_code ignore;
    tls.lowest_layer().close(ignore);
    up.close(ignore);
  }
};

asio::awaitable<void> to_backend(std::shared_ptr<Pipe> p) {
  std::array<char, 16384> buf;
  // as_tuple hands errors back as values, so the end of a connection leaves the loop by a check
  // and not by an exception.
  auto tuple = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto [ec, n] = co_await p->tls.async_read_some(asio::buffer(buf), tuple);
    if (ec) break;
    // The next read waits until the whole piece is written, so `buf` can be reused and a slow
    // backend slows the client down.
    auto [wec, w] = co_await asio::async_write(p->up, asio::buffer(buf.data(), n), tuple);
    if (wec) break;
  }
  p->close();
}

asio::awaitable<void> to_client(std::shared_ptr<Pipe> p) {
  std::array<char, 16384> buf;
  auto tuple = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto [ec, n] = co_await p->up.async_read_some(asio::buffer(buf), tuple);
    if (ec) break;
    auto [wec, w] = co_await asio::async_write(p->tls, asio::buffer(buf.data(), n), tuple);
    if (wec) break;
  }
  p->close();
}

asio::awaitable<void> session(std::shared_ptr<Pipe> p, std::uint16_t backend) {
  auto tuple = asio::as_tuple(asio::use_awaitable);
  auto [hec] = co_await p->tls.async_handshake(asio::ssl::stream_base::server, tuple);
  // A client that rejects the certificate ends here, before the backend sees a connection.
  if (hec) co_return p->close();
  const tcp::endpoint to(asio::ip::make_address("127.0.0.1"), backend);
  auto [cec] = co_await p->up.async_connect(to, tuple);
  if (cec) co_return p->close();
  // The session itself ends after these two lines; the copies of `p` in both coroutines keep the
  // Pipe alive until the later one finishes.
  asio::co_spawn(p->tls.get_executor(), to_backend(p), asio::detached);
  asio::co_spawn(p->tls.get_executor(), to_client(p), asio::detached);
}

}  // namespace

struct TlsFront::Impl {
  std::filesystem::path dir;
  std::uint16_t backend = 0;
  asio::io_context ioc;
  asio::ssl::context ctx{asio::ssl::context::tls_server};
  // Empty until the certificate is loaded, as there is nothing to listen with before that.
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;
  bool ready = false;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto pipe = std::make_shared<Pipe>(std::move(sock), ctx);
      asio::co_spawn(ioc, session(pipe, backend), asio::detached);
    }
  }
};

TlsFront::TlsFront(std::uint16_t backend_port, const std::filesystem::path& dir) : impl_(std::make_shared<Impl>()) {
  impl_->dir = dir;
  impl_->backend = backend_port;
  const auto cert = dir / "cert.pem";
  const auto key = dir / "key.pem";
  // -nodes leaves the key without a passphrase, so it loads unattended. The certificate is
  // self-signed, which is why ca_file() can hand out the same file as the CA.
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                           " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" +
                           cert.string() + "' >/dev/null 2>&1";
  // On this or a load failure the object stays usable but idle: ready() is false, port() is 0 and
  // no thread runs.
  if (std::system(make.c_str()) != 0) return;
  boost::system::error_code ec;
  impl_->ctx.use_certificate_chain_file(cert.string(), ec);
  if (!ec) impl_->ctx.use_private_key_file(key.string(), asio::ssl::context::pem, ec);
  if (ec) return;
  // Port 0 lets the system pick a free one, read back on the next line. The socket listens before
  // the constructor returns, so clients can connect at once.
  impl_->acceptor.emplace(impl_->ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl_->port = impl_->acceptor->local_endpoint().port();
  // Spawned before the thread starts, since run() returns at once when it has no work.
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
  impl_->ready = true;
}

TlsFront::~TlsFront() {
  // stop() makes run() return without waiting for open connections; the join then ensures that no
  // handler is still running.
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool TlsFront::ready() const { return impl_->ready; }
std::uint16_t TlsFront::port() const { return impl_->port; }
std::string TlsFront::url(const std::string& target) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + target;
}
std::filesystem::path TlsFront::ca_file() const { return impl_->dir / "cert.pem"; }

}  // namespace kv_test
