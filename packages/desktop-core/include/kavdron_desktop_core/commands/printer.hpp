#pragma once
// The page's printer commands: printing a document to a network, USB or Bluetooth
// LE printer, a network printer's state, and the lists of USB and network printers.
// Blocking work runs through kavdron_print_core::blocking, never on a runtime worker.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_print_core/ble.hpp"
#include "kavdron_print_core/discover.hpp"
#include "kavdron_print_core/error.hpp"
#include "kavdron_print_core/net.hpp"
#include "kavdron_print_core/status.hpp"
#include "kavdron_print_core/target.hpp"
#include "kavdron_print_core/usb.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_desktop_core::commands::printer {

using kavdron_print_core::PrintError;
using kavdron_print_core::PrinterTarget;
using Bytes = std::vector<std::uint8_t>;

// printer_check_network: the printer's state ("ready", "unknown", "paperOut",
// "coverOpen", "fault") or the PrintError.
platform::rt::Task<platform::Result<kavdron_print_core::status::PrinterStatus, PrintError>> printer_check_network(
    std::string address, kavdron_print_core::net::Timing timing = {});

// list_printers: the USB printers; any failure gives an empty list.
platform::rt::Task<std::vector<kavdron_print_core::usb::UsbPrinter>> list_printers(
    std::shared_ptr<kavdron_print_core::usb::Backend> backend = kavdron_print_core::usb::libusb_backend());

// printer_find_network: the sweep of this machine's /24; any failure gives an empty list.
platform::rt::Task<std::vector<kavdron_print_core::discover::FoundPrinter>> printer_find_network(
    kavdron_print_core::discover::AddressSource source = [] { return kavdron_print_core::discover::local_address(); },
    kavdron_print_core::discover::SweepOptions options = {});

// Sends job bytes to a Bluetooth LE peripheral on the runtime.
using BleSend = std::function<platform::rt::Task<platform::Result<void, PrintError>>(std::string id, Bytes bytes)>;

// The sender over the process's Bluetooth LE adapter and job lock.
BleSend ble_sender(std::shared_ptr<kavdron_print_core::ble::Bluetooth> bluetooth);

// printer_find_ble: the named Bluetooth LE printers seen in a 5 s scan, strongest first.
platform::rt::Task<platform::Result<std::vector<kavdron_print_core::ble::BleDevice>, PrintError>> printer_find_ble(
    std::shared_ptr<kavdron_print_core::ble::Bluetooth> bluetooth);

// How printer_print reaches each kind of printer.
struct Transports {
  std::shared_ptr<kavdron_print_core::usb::Backend> usb = kavdron_print_core::usb::libusb_backend();
  kavdron_print_core::net::Timing net;
  // Empty while Bluetooth LE printing is not in this build.
  BleSend ble;
};

// The failure of printer_print: the PrintError the page receives as an object, or
// the plain text of a transport not in this build.
using PrintFailure = std::variant<PrintError, std::string>;

// "printer_print is not available in this build"
inline constexpr std::string_view kBleNotBuilt = "printer_print is not available in this build";

// printer_print: builds the job, sends it as the target says, logs a failed send
// once ("print: {display}"); null on success.
platform::rt::Task<platform::Result<void, PrintFailure>> printer_print(PrinterTarget target, std::string doc,
                                                                       Transports transports = {});

}  // namespace kavdron_desktop_core::commands::printer
