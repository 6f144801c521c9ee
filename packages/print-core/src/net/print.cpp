/*
 * Sends a finished print job over the network: open the connection, ask the printer for its state,
 * write the bytes, then close in an orderly way. The order matters, because a printer that reports
 * a problem is turned down before any job byte goes out.
 */
#include <sys/socket.h>

#include <cerrno>

#include <fmt/format.h>

#include "kavdron_print_core/net.hpp"
#include "kavdron_print_core/status.hpp"
#include "net/socket.hpp"
#include "platform/log/log.hpp"

namespace kavdron_print_core::net {

namespace {
constexpr std::string_view kTarget = "kavdron_print_core::net";
}

// Writes the job piece by piece through the given writer. The count grows after a whole piece has
// succeeded, so a failure in the third piece reports the bytes of the first two. An empty job
// succeeds without a write.
platform::Result<void, PrintError> send_job(std::span<const std::uint8_t> bytes, std::string_view shown,
                                            const Writer& write) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto piece = bytes.subspan(sent, std::min(kPieceBytes, bytes.size() - sent));
    if (const std::error_code ec = write(piece)) {
      const std::string why = ec.message();
      platform::log::warn(kTarget, "print: write failed after {} bytes: {}", sent, why);
      // Once a piece is out, paper may already be printed, so the error changes from unreachable
      // to interrupted.
      PrintError e = sent > 0 ? error::err(error::Code::interrupted, error::msg::interrupted)
                              : error::err(error::Code::net_unreachable, error::msg::net_unreachable(shown));
      return platform::err(std::move(e).with_detail(fmt::format("{}, after {} bytes", why, sent)));
    }
    sent += piece.size();
  }
  return {};
}

platform::Result<void, PrintError> print(std::string_view address, std::span<const std::uint8_t> bytes,
                                         const Timing& timing) {
  auto stream = open(address, timing);
  if (!stream) return platform::err(std::move(stream).error());
  auto state = status::check(*stream, timing.status_timeout);
  if (!state) return platform::err(std::move(state).error());
  switch (*state) {
    case status::PrinterStatus::PaperOut:
      return platform::err(error::err(error::Code::paper_out, error::msg::paper_out));
    case status::PrinterStatus::CoverOpen:
      return platform::err(error::err(error::Code::cover_open, error::msg::cover_open));
    case status::PrinterStatus::Fault:
      return platform::err(error::err(error::Code::printer_error, error::msg::printer_error));
    case status::PrinterStatus::Ready:
    // A printer that gives no usable status answer still gets the job.
    case status::PrinterStatus::Unknown:
      break;
  }
  const int fd = stream->fd();
  // The parse result can be read unchecked, because open() has already parsed the same text
  // successfully.
  auto sent = send_job(bytes, parse(address)->shown, [fd](std::span<const std::uint8_t> piece) { return send_all(fd, piece); });
  if (!sent) return sent;
  finish(std::move(stream).value(), timing);
  return {};
}

// Ends the sending side, then reads and discards what the printer still sends until it closes or
// the budget runs out. Closing a TCP socket with unread input can reset the connection and lose
// data still on its way.
void finish(Stream stream, const Timing& timing) {
  if (::shutdown(stream.fd(), SHUT_WR) != 0) return;
  const auto start = std::chrono::steady_clock::now();
  std::uint8_t buf[256];
  while (std::chrono::steady_clock::now() - start < timing.drain_budget) {
    set_read_timeout(stream.fd(), timing.drain_read_timeout);
    const ssize_t n = ::recv(stream.fd(), buf, sizeof buf, 0);
    if (n > 0) continue;
    if (n == 0) break;
    // A read timeout is no end, just another look at the budget, which can be overrun by about one
    // read timeout.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    break;
  }
}

}  // namespace kavdron_print_core::net
