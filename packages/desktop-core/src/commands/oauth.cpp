#include "kavdron_desktop_core/commands/oauth.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "commands/oauth_page.hpp"
#include "platform/core/text.hpp"
#include "platform/http/body.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_desktop_core::commands::oauth {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using TimePoint = std::chrono::steady_clock::time_point;
using platform::rt::Task;
constexpr std::string_view kTarget = "kavdron_desktop_core::commands::oauth";
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string os_error_text(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

// A bound, listening socket on 127.0.0.1:port, or the system's error number. Close-on-exec,
// so a browser the program starts meanwhile does not hold the port.
platform::Result<tcp::acceptor, int> listen_on(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::err(errno);
  tcp::acceptor a(platform::rt::io());
  boost::system::error_code ec;
  a.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return platform::err(ec.value());
  }
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind({asio::ip::address_v4::loopback(), port}, ec);
  if (!ec) a.listen(128, ec);
  if (ec) return platform::err(ec.value());
  return a;
}

// A port another program holds (or may not be used) leaves the next one to try; any other
// failure (no descriptors left, say) is the machine's and ends the search.
bool port_taken(int error) { return error == EADDRINUSE || error == EACCES || error == EADDRNOTAVAIL; }

enum class Accepted { Ok, Failed, Expired };

// Waits for one connection until the listener's deadline.
Task<std::pair<Accepted, tcp::socket>> accept_until(tcp::acceptor& listener, const Settings& s, TimePoint deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto accept = listener.async_accept(kAwait);
  auto expiry = s.clock->sleep_until(deadline);
  auto first = co_await (std::move(accept) || std::move(expiry));
  if (first.index() == 1) co_return std::pair{Accepted::Expired, tcp::socket(listener.get_executor())};
  auto [ec, socket] = std::move(std::get<0>(first));
  if (ec) co_return std::pair{Accepted::Failed, tcp::socket(listener.get_executor())};
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  co_return std::pair{Accepted::Ok, std::move(socket)};
}

// Reads the request up to the end of its head (the blank line), the size cap,
// the peer's end of sending, an error or the read limit, whichever comes first.
// Reading the whole head matters: closing a socket with unread input resets
// the connection, and the browser would then lose the page.
struct Head {
  std::string text;
  bool timed_out = false;  // the read limit ended it
};

Task<Head> read_head(tcp::socket& socket, const Settings& s) {
  using namespace asio::experimental::awaitable_operators;
  const auto deadline = s.clock->now() + s.read_limit;
  Head head;
  std::string& in = head.text;
  char buf[4096];
  while (in.size() < s.max_request_bytes) {
    auto read = socket.async_read_some(asio::buffer(buf, std::min(sizeof buf, s.max_request_bytes - in.size())), kAwait);
    auto expiry = s.clock->sleep_until(deadline);
    auto first = co_await (std::move(read) || std::move(expiry));
    if (first.index() == 1) {
      head.timed_out = true;
      break;
    }
    auto [ec, got] = std::get<0>(first);
    if (ec || got == 0) break;
    in.append(buf, got);
    if (in.find("\r\n\r\n") != std::string::npos || in.find("\n\n") != std::string::npos) break;
  }
  co_return head;
}

// A peer that went away gets nothing more, and there is nobody to tell.
Task<void> write_all(tcp::socket& socket, std::string_view data) {
  (void)co_await asio::async_write(socket, asio::buffer(data), kAwait);
}

// Spawned: owns everything it uses.
Task<void> serve(tcp::acceptor listener, Settings s, Emit emit, std::function<void()> on_closed, TimePoint deadline) {
  auto finish = [&] {
    boost::system::error_code ignored;
    listener.close(ignored);
    if (on_closed) on_closed();
  };

  auto first = co_await accept_until(listener, s, deadline);
  switch (first.first) {
    case Accepted::Expired:
      platform::log::info(kTarget, "sign-in listener closed: no browser came back in time");
      co_return finish();
    case Accepted::Ok: {
      (void)co_await read_head(first.second, s);
      const std::string page = page_response();
      co_await write_all(first.second, page);
      first.second = tcp::socket(listener.get_executor());  // closes it
      break;
    }
    case Accepted::Failed:
      break;
  }

  auto second = co_await accept_until(listener, s, deadline);
  switch (second.first) {
    case Accepted::Expired:
      platform::log::info(kTarget, "sign-in listener closed: the sign-in page never reported back");
      co_return finish();
    case Accepted::Failed:
      co_return finish();
    case Accepted::Ok:
      break;
  }
  Head head = co_await read_head(second.second, s);
  // A request line still unfinished when the time ran out carries no payload: its first
  // bytes are not the query the sign-in page meant to send.
  const bool line_complete = head.text.find('\n') != std::string::npos;
  std::string payload = head.timed_out && !line_complete ? "" : payload_of(platform::text::lossy_utf8(head.text));
  co_await write_all(second.second, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  if (emit) emit(kEvent, payload);
  second.second = tcp::socket(listener.get_executor());
  finish();
}

}  // namespace

std::string page_response() {
  auto page = sign_in_page();
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n\r\n{}",
                     page.size(), page);
}

std::string payload_of(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The length of the Unicode white space at `at`, 0 when there is none there.
  auto space_at = [&](std::size_t at) -> std::size_t {
    std::size_t next = at;
    auto c = platform::text::next_code_point(line, next);
    return c && platform::text::is_white_space(*c) ? next - at : 0;
  };
  // The second field of the line, fields being runs of non-blank characters.
  std::size_t i = 0;
  auto next_field = [&]() -> std::string_view {
    while (i < line.size()) {
      std::size_t n = space_at(i);
      if (n == 0) break;
      i += n;
    }
    std::size_t start = i;
    while (i < line.size() && space_at(i) == 0) ++i;
    return line.substr(start, i - start);
  };
  (void)next_field();
  std::string_view target = next_field();
  auto q = target.find('?');
  if (q == std::string_view::npos) return "";
  return std::string(target.substr(q + 1));
}

platform::Result<std::uint16_t, std::string> start_listener(const Settings& settings, Emit emit,
                                                            std::function<void()> on_closed) {
  std::optional<tcp::acceptor> listener;
  for (auto port : settings.ports) {
    auto bound = listen_on(port);
    if (bound) {
      listener.emplace(std::move(bound).value());
      break;
    }
    if (!port_taken(bound.error())) return platform::err(os_error_text(bound.error()));
  }
  if (!listener) return platform::err("no free sign-in port");

  boost::system::error_code ec;
  auto bound = listener->local_endpoint(ec);
  if (ec) return platform::err(os_error_text(ec.value()));

  const auto deadline = settings.clock->now() + settings.lifetime;
  platform::rt::spawn_detached(serve(std::move(*listener), settings, std::move(emit), std::move(on_closed), deadline));
  return bound.port();
}

}  // namespace kavdron_desktop_core::commands::oauth
