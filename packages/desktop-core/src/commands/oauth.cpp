#include "kavdron_desktop_core/commands/oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "commands/oauth_page.hpp"
#include "platform/core/fatal.hpp"
#include "platform/core/text.hpp"
#include "platform/http/body.hpp"
#include "platform/log/log.hpp"

namespace kavdron_desktop_core::commands::oauth {

namespace {

constexpr std::string_view kTarget = "kavdron_desktop_core::commands::oauth";
using Clock = std::chrono::steady_clock;

std::string os_error_text(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// A bound, listening socket on 127.0.0.1:port, or -1.
int listen_on(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

enum class Accepted { Ok, Failed, Expired };

// Waits for one connection until the listener's deadline.
Accepted accept_until(int listener, Clock::time_point deadline, int& out) {
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return Accepted::Expired;
    if (n < 0) return Accepted::Failed;
    out = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (out < 0 && errno == EINTR) continue;
    return out < 0 ? Accepted::Failed : Accepted::Ok;
  }
}

// Reads the request up to the end of its head (the blank line), the size cap,
// the peer's end of sending, an error or the read limit, whichever comes first.
// Reading the whole head matters: closing a socket with unread input resets
// the connection, and the browser would then lose the page.
std::string read_head(int fd, const Settings& s) {
  const auto deadline = Clock::now() + s.read_limit;
  std::string in;
  char buf[4096];
  while (in.size() < s.max_request_bytes) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, s.max_request_bytes - in.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    in.append(buf, static_cast<std::size_t>(got));
    if (in.find("\r\n\r\n") != std::string::npos || in.find("\n\n") != std::string::npos) break;
  }
  return in;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the peer went away; nothing to tell anyone
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void serve(int listener, Settings s, Emit emit, std::function<void()> on_closed) {
  const auto deadline = Clock::now() + s.lifetime;
  auto finish = [&] {
    ::close(listener);
    if (on_closed) on_closed();
  };

  int first = -1;
  switch (accept_until(listener, deadline, first)) {
    case Accepted::Expired:
      platform::log::info(kTarget, "sign-in listener closed: no browser came back in time");
      return finish();
    case Accepted::Ok:
      (void)read_head(first, s);
      write_all(first, page_response());
      ::close(first);
      break;
    case Accepted::Failed:
      break;
  }

  int second = -1;
  switch (accept_until(listener, deadline, second)) {
    case Accepted::Expired:
      platform::log::info(kTarget, "sign-in listener closed: the sign-in page never reported back");
      return finish();
    case Accepted::Failed:
      return finish();
    case Accepted::Ok:
      break;
  }
  std::string payload = payload_of(platform::text::lossy_utf8(read_head(second, s)));
  write_all(second, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  if (emit) emit(kEvent, payload);
  ::close(second);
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
  int fd = -1;
  for (auto port : settings.ports) {
    fd = listen_on(port);
    if (fd >= 0) break;
  }
  if (fd < 0) return platform::err("no free sign-in port");

  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    int e = errno;
    ::close(fd);
    return platform::err(os_error_text(e));
  }
  const std::uint16_t port = ntohs(bound.sin_port);

  try {
    std::thread(serve, fd, settings, std::move(emit), std::move(on_closed)).detach();
  } catch (const std::exception& e) {
    platform::fatal(fmt::format("cannot start the sign-in listener thread: {}", e.what()));
  }
  return port;
}

Settings settings_from_env() {
  Settings s;
  const char* v = std::getenv(std::string(kPortsEnv).c_str());
  if (!v) return s;
  std::vector<std::uint16_t> ports;
  std::string_view rest(v);
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (ec == std::errc() && end == item.data() + item.size() && value <= 65535)
      ports.push_back(static_cast<std::uint16_t>(value));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (!ports.empty()) s.ports = std::move(ports);
  return s;
}

platform::shell::CommandResult start_oauth_server(platform::shell::Invoke& inv) {
  platform::shell::App app = inv.app;
  auto port = start_listener(settings_from_env(), [app](std::string_view event, std::string_view payload) {
    app.emit(event, platform::shell::JsonText::string(payload));
  });
  if (!port) return platform::shell::fail(port.error());
  return platform::shell::ok(nlohmann::json(*port));
}

}  // namespace kavdron_desktop_core::commands::oauth
