/*
 * Builds the PrintError values that print code returns and writes them out as text or JSON. A
 * message comes from the msg functions or from the caller, err() joins it to a Code with no
 * detail, and with_detail() adds the underlying cause. display() and to_json() both take the
 * code's name from code_text(), so changing a string there changes both outputs.
 */
#include "kavdron_print_core/error.hpp"


#include <fmt/format.h>

#include "platform/core/fatal.hpp"

namespace kavdron_print_core::error {

// The returned views point at string literals, so they stay valid for the whole run. The switch
// has no default, which lets compiler warnings point at an enumerator without a name.
std::string_view code_text(Code code) {
  switch (code) {
    case Code::paper_out: return "paper_out";
    case Code::cover_open: return "cover_open";
    case Code::printer_error: return "printer_error";
    case Code::interrupted: return "interrupted";
    case Code::net_unreachable: return "net_unreachable";
    case Code::net_invalid_address: return "net_invalid_address";
    case Code::net_refused: return "net_refused";
    case Code::ble_unavailable: return "ble_unavailable";
    case Code::ble_unsupported: return "ble_unsupported";
    case Code::ble_not_found: return "ble_not_found";
    case Code::ble_permission: return "ble_permission";
    case Code::ble_connect_failed: return "ble_connect_failed";
    case Code::ble_off: return "ble_off";
    case Code::usb_failed: return "usb_failed";
    case Code::invalid_document: return "invalid_document";
    case Code::internal: return "internal";
  }
  // Reached only when a value that is no listed enumerator was cast to Code.
  platform::fatal("print: an error code outside its enumeration");
}

namespace msg {
std::string net_unreachable(std::string_view address) {
  return fmt::format(
      "Can't reach the printer at {}. Check it is on and connected to the same network as this "
      "device.",
      address);
}
std::string net_invalid_address(std::string_view address) {
  return fmt::format("\"{}\" is not a valid printer address. Enter it like 192.168.1.50.", address);
}
std::string net_refused(std::string_view address) {
  return fmt::format(
      "{} refused the connection. It may be busy with another till, or it is not a receipt "
      "printer.",
      address);
}
std::string ble_unavailable() {
  return fmt::format("Bluetooth printing is not available on this device. {}", use_network_printer);
}
std::string ble_unsupported() {
  return fmt::format(
      "This printer does not support Bluetooth LE printing, so Kavdron can't use it. {}",
      use_network_printer);
}
}  // namespace msg

PrintError err(Code code, std::string_view message) {
  return PrintError{code, std::string(message), std::nullopt};
}

PrintError PrintError::with_detail(std::string_view text) const& {
  PrintError copy = *this;
  copy.detail = std::string(text);
  return copy;
}
// Picked for temporaries, as in err(...).with_detail(...), so the message is moved and not copied.
// A detail set earlier is replaced.
PrintError PrintError::with_detail(std::string_view text) && {
  detail = std::string(text);
  // *this is an lvalue even in this overload; without the move the return would copy.
  return std::move(*this);
}
PrintError PrintError::with_detail(const std::error_code& io) const& { return with_detail(io.message()); }
PrintError PrintError::with_detail(const std::error_code& io) && {
  // Without the move the const& overload would be chosen, which copies the whole error first.
  return std::move(*this).with_detail(io.message());
}

// The detail becomes part of the message and the detail field stays empty, so display() shows it
// once: "label 5mm × 1 copies" ends as "... prepared (label 5mm × 1 copies). (invalid_document)".
PrintError PrintError::invalid_document(std::string detail) {
  return PrintError{Code::invalid_document,
                    fmt::format("The receipt could not be prepared ({}).", std::move(detail)),
                    std::nullopt};
}

std::string PrintError::display() const {
  if (detail) return fmt::format("{} ({}: {})", message, code_text(code), *detail);
  return fmt::format("{} ({})", message, code_text(code));
}

nlohmann::ordered_json to_json(const PrintError& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = code_text(e.code);
  j["message"] = e.message;
  // Without a detail the key is left out, not written as null.
  if (e.detail) j["detail"] = *e.detail;
  return j;
}

}  // namespace kavdron_print_core::error
