/*
 * Turns socket text into addresses and connects to them with a time limit. Numeric addresses are
 * read directly and other hosts go to the system resolver, both ending as Endpoint values that
 * connect() can use for any IP family. Descriptors are closed on each failure path, so a returned
 * one belongs to the caller.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "net/socket.hpp"

namespace kavdron_print_core::net {

namespace {

// The whole text must be digits within 16 bits: "9100" is accepted, while "91x" stops early and
// "70000" is too large.
std::optional<std::uint16_t> read_port(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Copies an IPv4 or IPv6 address into the common storage; len keeps the real size, which the
// connect call needs.
template <class SockAddr>
Endpoint endpoint_of(const SockAddr& a) {
  Endpoint e;
  std::memcpy(&e.addr, &a, sizeof a);
  e.len = sizeof a;
  return e;
}

std::optional<Endpoint> literal(std::string_view text) {
  // The last colon splits off the port, so the colons inside "[::1]:9100" stay with the host.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = read_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // inet_pton needs a terminated string, which a view does not give.
    const std::string inner(host.substr(1, host.size() - 2));
    sockaddr_in6 a{};
    if (inet_pton(AF_INET6, inner.c_str(), &a.sin6_addr) != 1) return std::nullopt;
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(*port);
    return endpoint_of(a);
  }
  const std::string v4(host);
  sockaddr_in a{};
  if (inet_pton(AF_INET, v4.c_str(), &a.sin_addr) != 1) return std::nullopt;
  a.sin_family = AF_INET;
  a.sin_port = htons(*port);
  return endpoint_of(a);
}

}  // namespace

std::optional<std::vector<Endpoint>> resolve(std::string_view socket_text) {
  if (auto e = literal(socket_text)) return std::vector<Endpoint>{*e};
  const auto colon = socket_text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = read_port(socket_text.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string host(socket_text.substr(0, colon));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::vector<Endpoint> out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    Endpoint e;
    // Copied out because freeaddrinfo() releases the list below.
    std::memcpy(&e.addr, ai->ai_addr, ai->ai_addrlen);
    e.len = static_cast<socklen_t>(ai->ai_addrlen);
    // The lookup was made without a service, so the port is filled in here, in network byte order.
    if (ai->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(&e.addr)->sin_port = htons(*port);
    else reinterpret_cast<sockaddr_in6*>(&e.addr)->sin6_port = htons(*port);
    out.push_back(e);
  }
  freeaddrinfo(found);
  if (out.empty()) return std::nullopt;
  return out;
}

// Connects in non-blocking mode so that the wait can be limited, then switches the socket back to
// blocking.
platform::Result<int, std::error_code> connect(const Endpoint& to, std::chrono::milliseconds timeout) {
  auto sys = [] { return std::error_code(errno, std::system_category()); };
  const int fd = ::socket(to.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return platform::err(sys());
  // Callers evaluate sys() as the argument, so errno is read before close() can change it.
  auto fail = [fd](std::error_code ec) {
    ::close(fd);
    return platform::err(ec);
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.addr), to.len) != 0) {
    if (errno != EINPROGRESS) return fail(sys());
    // A fixed deadline keeps interrupted polls from extending the wait: after a signal 300 ms into
    // a 1000 ms timeout, about 700 ms remain.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(std::make_error_code(std::errc::timed_out));
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(sys());
      if (n == 0) return fail(std::make_error_code(std::errc::timed_out));
      break;
    }
    // A socket also becomes writable when the connection fails; SO_ERROR tells the two apart.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return fail(sys());
    if (so_error != 0) return fail(std::error_code(so_error, std::system_category()));
  }
  // send_all() and the read loops depend on blocking calls bounded by socket timeouts; left
  // non-blocking, a full send buffer would fail at once.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(sys());
  return fd;
}

std::string peer_ip(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, buf, sizeof buf)) return {};
  } else if (a.ss_family == AF_INET6) {
    if (!inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, buf, sizeof buf)) return {};
  } else {
    return {};
  }
  return buf;
}

}  // namespace kavdron_print_core::net
