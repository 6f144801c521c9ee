#pragma once
// The ESC/POS real-time status request (DLE EOT n) and the printer state read from it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kavdron_print_core/error.hpp"
#include "kavdron_print_core/net.hpp"
#include "platform/core/result.hpp"

namespace kavdron_print_core::status {

enum class PrinterStatus { Ready, Unknown, PaperOut, CoverOpen, Fault };

// "ready", "unknown", "paperOut", "coverOpen", "fault".
std::string_view text(PrinterStatus s);

// Whether a reply byte carries the fixed bits of every DLE EOT reply.
constexpr bool valid_reply(std::uint8_t b) { return (b & 0x93) == 0x12; }

// Sends DLE EOT n and waits up to `timeout` for one valid byte. Nothing valid in
// time is no status; only a failed send is an error (net_unreachable, peer IP).
platform::Result<std::optional<std::uint8_t>, PrintError> query(const net::Stream& stream, std::uint8_t n,
                                                                 std::chrono::milliseconds timeout = net::Timing{}.status_timeout);

// Paper sensor first (n = 4), then the offline cause (n = 2).
platform::Result<PrinterStatus, PrintError> check(const net::Stream& stream,
                                                   std::chrono::milliseconds timeout = net::Timing{}.status_timeout);

}  // namespace kavdron_print_core::status

namespace kavdron_print_core::status {
// A fresh connection to `address`, its status, then finish; a failed check closes
// the connection at once.
platform::Result<PrinterStatus, PrintError> check_printer(std::string_view address, const net::Timing& timing = {});
}  // namespace kavdron_print_core::status
