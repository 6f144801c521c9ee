#pragma once
// The one error type of printing: a fixed code the page switches on, a sentence
// for the shop staff and an optional technical detail.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kavdron_print_core::error {

enum class Code {
  paper_out,
  cover_open,
  printer_error,
  interrupted,
  net_unreachable,
  net_invalid_address,
  net_refused,
  ble_unavailable,
  ble_unsupported,
  ble_not_found,
  ble_permission,
  ble_connect_failed,
  ble_off,
  usb_failed,
  invalid_document,
  internal,
};

// The snake_case text of a code, as the page sees it.
std::string_view code_text(Code code);

// The fixed sentences; those with a value are built by the functions below.
namespace msg {
inline constexpr std::string_view paper_out = "The printer is out of paper.";
inline constexpr std::string_view cover_open = "The printer cover is open.";
inline constexpr std::string_view printer_error =
    "The printer reports an error. Turn it off and on, then try again.";
inline constexpr std::string_view interrupted =
    "Printing stopped partway. Check the printer before printing again.";
inline constexpr std::string_view ble_not_found =
    "The Bluetooth printer was not found. Make sure it is on, nearby and not connected to another "
    "phone or till.";
inline constexpr std::string_view ble_permission =
    "Kavdron is not allowed to use Bluetooth. Allow it in Settings, then try again.";
inline constexpr std::string_view ble_connect_failed =
    "Could not connect to the Bluetooth printer. Turn it off and on, keep it close, and try again.";
inline constexpr std::string_view ble_off = "Bluetooth is off. Turn it on and try again.";
inline constexpr std::string_view internal = "Something went wrong while printing. Try again.";
// Shared second sentence of the Bluetooth messages that send the user to a network printer.
inline constexpr std::string_view use_network_printer =
    "Use a network (Wi-Fi or Ethernet) receipt printer instead.";

std::string net_unreachable(std::string_view address);
std::string net_invalid_address(std::string_view address);
std::string net_refused(std::string_view address);
std::string ble_unavailable();
std::string ble_unsupported();
}  // namespace msg

struct PrintError {
  Code code;
  std::string message;
  std::optional<std::string> detail;

  // The same error with its detail set (a detail already there is replaced).
  PrintError with_detail(std::string_view text) const&;
  PrintError with_detail(std::string_view text) &&;
  // The detail is the operating-system error's display text.
  PrintError with_detail(const std::error_code& io) const&;
  PrintError with_detail(const std::error_code& io) &&;

  // "The receipt could not be prepared ({detail})." with no separate detail.
  static PrintError invalid_document(std::string detail);

  // The message, then the code (and the detail) in parentheses.
  std::string display() const;

  bool operator==(const PrintError&) const = default;
};

PrintError err(Code code, std::string_view message);

// {"code", "message"[, "detail"]} in that order; "detail" only when there is one.
nlohmann::ordered_json to_json(const PrintError& e);

}  // namespace kavdron_print_core::error

namespace kavdron_print_core {
using error::PrintError;
}
