/*
 * Asks a connected printer for its state with up to two short requests and reduces the reply bytes
 * to one PrinterStatus. A failed send is an error, whereas a missing or invalid reply is an empty
 * result that check() interprets. The address-based variant wraps this in opening and finishing a
 * connection of its own.
 */
#include "kavdron_print_core/status.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "net/socket.hpp"

namespace kavdron_print_core::status {

std::string_view text(PrinterStatus s) {
  switch (s) {
    case PrinterStatus::Ready: return "ready";
    case PrinterStatus::Unknown: return "unknown";
    case PrinterStatus::PaperOut: return "paperOut";
    case PrinterStatus::CoverOpen: return "coverOpen";
    case PrinterStatus::Fault: return "fault";
  }
  std::abort();  // not a value of the enumeration
}

platform::Result<std::optional<std::uint8_t>, PrintError> query(const net::Stream& stream, std::uint8_t n,
                                                                 std::chrono::milliseconds timeout) {
  const std::uint8_t request[3] = {0x10, 0x04, n};
  // A true error code means the send failed. The typed address is not known here, so the message
  // names the peer's IP.
  if (net::send_all(stream.fd(), request))
    return platform::err(error::err(error::Code::net_unreachable, error::msg::net_unreachable(net::peer_ip(stream.fd()))));
  net::set_read_timeout(stream.fd(), timeout);
  std::uint8_t b = 0;
  ssize_t got;
  do {
    got = ::recv(stream.fd(), &b, 1, 0);
  } while (got < 0 && errno == EINTR);
  // A timeout, a closed connection and a byte that fails valid_reply() all count as no answer.
  if (got != 1 || !valid_reply(b)) return std::optional<std::uint8_t>{};
  return std::optional<std::uint8_t>{b};
}

platform::Result<PrinterStatus, PrintError> check(const net::Stream& stream, std::chrono::milliseconds timeout) {
  auto paper = query(stream, 4, timeout);
  if (!paper) return platform::err(std::move(paper).error());
  if (!*paper) return PrinterStatus::Unknown;
  // Both bits must be set; with just one of them the second request decides.
  if ((**paper & 0x60) == 0x60) return PrinterStatus::PaperOut;
  auto offline = query(stream, 2, timeout);
  if (!offline) return platform::err(std::move(offline).error());
  // The printer did answer the first request, so silence here counts as ready, not unknown.
  if (!*offline) return PrinterStatus::Ready;
  const std::uint8_t b = **offline;
  // The order ranks the causes: 0x24 has the cover and paper bits set and reports CoverOpen.
  if (b & 0x04) return PrinterStatus::CoverOpen;
  if (b & 0x20) return PrinterStatus::PaperOut;
  if (b & 0x40) return PrinterStatus::Fault;
  return PrinterStatus::Ready;
}

}  // namespace kavdron_print_core::status

namespace kavdron_print_core::status {
platform::Result<PrinterStatus, PrintError> check_printer(std::string_view address, const net::Timing& timing) {
  auto stream = net::open(address, timing);
  if (!stream) return platform::err(std::move(stream).error());
  auto state = check(*stream, timing.status_timeout);
  if (!state) return state;
  net::finish(std::move(stream).value(), timing);
  return state;
}
}  // namespace kavdron_print_core::status
