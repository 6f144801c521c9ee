/*
 * Opens a connection to a typed address: the text is parsed and resolved once, then the endpoints
 * are tried in order, in rounds, until one connects or the allowed attempts are used up. The first
 * success is returned as a Stream ready for sending.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <thread>

#include "kavdron_print_core/net.hpp"
#include "net/socket.hpp"
#include "platform/log/log.hpp"

namespace kavdron_print_core::net {

namespace {
constexpr std::string_view kTarget = "kavdron_print_core::net";
}

platform::Result<Stream, PrintError> open(std::string_view typed, const Timing& timing) {
  auto address = parse(typed);
  if (!address) return platform::err(std::move(address).error());
  const std::string& shown = address->shown;
  auto endpoints = resolve(address->socket);
  if (!endpoints)
    return platform::err(error::err(error::Code::net_invalid_address, error::msg::net_invalid_address(shown)));

  for (int attempt = 1;; ++attempt) {
    PrintError pending = error::err(error::Code::net_unreachable, error::msg::net_unreachable(shown));
    // Both values are overwritten by each failed endpoint, so after a round the last endpoint's
    // error is the one reported and decides on a retry. Refusals and timeouts may pass; other
    // errors end the attempts.
    bool retry = true;
    for (const auto& endpoint : *endpoints) {
      auto fd = connect(endpoint, timing.connect_timeout);
      if (fd) {
        Stream stream(*fd);
        // Turns off Nagle's algorithm, so short writes go out without waiting for earlier data to
        // be acknowledged.
        const int on = 1;
        ::setsockopt(stream.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        set_send_timeout(stream.fd(), timing.send_timeout);
        return stream;
      }
      const std::error_code ec = fd.error();
      if (ec == std::errc::connection_refused) {
        pending = error::err(error::Code::net_refused, error::msg::net_refused(shown)).with_detail(ec);
        retry = true;
      } else if (ec == std::errc::timed_out) {
        pending = error::err(error::Code::net_unreachable, error::msg::net_unreachable(shown)).with_detail(ec);
        retry = true;
      } else {
        pending = error::err(error::Code::net_unreachable, error::msg::net_unreachable(shown)).with_detail(ec);
        retry = false;
      }
    }
    if (!retry || attempt >= timing.attempts) return platform::err(std::move(pending));
    platform::log::info(kTarget, "print: connect to {} failed ({}), retrying", shown, error::code_text(pending.code));
    // The first pause follows attempt 1, the second any later one. With three attempts: try,
    // pauses[0], try, pauses[1], try, then the error.
    const auto wait = timing.pauses[attempt == 1 ? 0 : 1];
    if (timing.pause) timing.pause(wait);
    else std::this_thread::sleep_for(wait);
  }
}

}  // namespace kavdron_print_core::net
