/*
 * Finds, checks and drives printers over USB, the network and Bluetooth. USB and network calls are
 * wrapped in closures and passed to pc::blocking(), whose outcome the coroutine awaits; Bluetooth
 * calls are awaited directly. Printing first turns the document into bytes, then picks one
 * transport by the kind of target. Listing USB printers and sweeping the network answer a failure
 * with an empty list, so callers cannot tell it from finding nothing, while the other operations
 * report the error.
 */
#include "kavdron_desktop_core/commands/printer.hpp"

#include "kavdron_print_core/blocking.hpp"
#include "kavdron_print_core/escpos.hpp"
#include "platform/log/log.hpp"

namespace kavdron_desktop_core::commands::printer {

namespace pc = kavdron_print_core;

namespace {
constexpr std::string_view kTarget = "kavdron_desktop_core::commands::printer";
}

platform::rt::Task<platform::Result<pc::status::PrinterStatus, PrintError>> printer_check_network(
    std::string address, pc::net::Timing timing) {
  auto check = [address = std::move(address), timing = std::move(timing)] {
    return pc::status::check_printer(address, timing);
  };
  auto job = pc::blocking(std::move(check));
  co_return co_await std::move(job);
}

platform::rt::Task<std::vector<pc::usb::UsbPrinter>> list_printers(std::shared_ptr<pc::usb::Backend> backend) {
  // The closure holds the shared_ptr itself, so the backend stays alive for as long as the listing
  // uses it.
  auto listing = [backend = std::move(backend)]() -> platform::Result<std::vector<pc::usb::UsbPrinter>, PrintError> {
    return pc::usb::list(*backend);
  };
  auto job = pc::blocking(std::move(listing));
  auto found = co_await std::move(job);
  if (!found) co_return std::vector<pc::usb::UsbPrinter>{};
  co_return std::move(found).value();
}

platform::rt::Task<std::vector<pc::discover::FoundPrinter>> printer_find_network(pc::discover::AddressSource source,
                                                                                pc::discover::SweepOptions options) {
  auto scanning = [source = std::move(source), options]()
      -> platform::Result<std::vector<pc::discover::FoundPrinter>, PrintError> {
    return pc::discover::scan(source, options);
  };
  auto job = pc::blocking(std::move(scanning));
  auto found = co_await std::move(job);
  if (!found) co_return std::vector<pc::discover::FoundPrinter>{};
  co_return std::move(found).value();
}

BleSend ble_sender(std::shared_ptr<pc::ble::Bluetooth> bluetooth) {
  // The returned callable shares ownership of the Bluetooth object, so it stays usable after the
  // caller has dropped its own pointer.
  return [bluetooth = std::move(bluetooth)](std::string id, Bytes bytes) {
    return bluetooth->send(std::move(id), std::move(bytes));
  };
}

platform::rt::Task<platform::Result<std::vector<pc::ble::BleDevice>, PrintError>> printer_find_ble(
    std::shared_ptr<pc::ble::Bluetooth> bluetooth) {
  auto scanning = bluetooth->scan(bluetooth->timing().scan);
  co_return co_await std::move(scanning);
}

platform::rt::Task<platform::Result<void, PrintFailure>> printer_print(PrinterTarget target, std::string doc,
                                                                       Transports transports) {
  // The job is built before the target is looked at, so a document that cannot be built fails
  // without any printer being contacted.
  auto build = [doc = std::move(doc)] { return pc::build_print_job(doc); };
  auto building = pc::blocking(std::move(build));
  auto bytes = co_await std::move(building);
  if (!bytes) co_return platform::err(PrintFailure(std::move(bytes).error()));

  platform::Result<void, PrintError> sent;
  if (auto* usb = std::get_if<pc::target::Usb>(&target.kind)) {
    // The closure gets its own copy of the target and takes the bytes over. Each transport branch
    // moves the bytes out, which is sound because just one of them runs.
    auto send = [backend = transports.usb, t = *usb, job = std::move(bytes).value()] {
      return pc::usb::print(*backend, t, job);
    };
    auto sending = pc::blocking(std::move(send));
    sent = co_await std::move(sending);
  } else if (auto* net = std::get_if<pc::target::Network>(&target.kind)) {
    auto send = [address = net->address, timing = transports.net, job = std::move(bytes).value()] {
      return pc::net::print(address, job, timing);
    };
    auto sending = pc::blocking(std::move(send));
    sent = co_await std::move(sending);
  } else {
    // Whatever is neither USB nor network has to be Bluetooth here: std::get throws on any other
    // kind, so a new kind of target needs its own branch above.
    const auto& ble = std::get<pc::target::Ble>(target.kind);
    // An empty function means no Bluetooth sender was supplied; calling it would throw, so this is
    // answered as an ordinary failure.
    if (!transports.ble) co_return platform::err(PrintFailure(std::string(kBleNotBuilt)));
    auto sending = transports.ble(ble.id, std::move(bytes).value());
    sent = co_await std::move(sending);
  }
  if (sent) co_return platform::Result<void, PrintFailure>{};
  // Only a failed send is logged; a failed build or a missing Bluetooth sender has returned
  // earlier. The log line must come first, because the next one moves the error out.
  platform::log::warn(kTarget, "print: {}", sent.error().display());
  co_return platform::err(PrintFailure(std::move(sent).error()));
}

}  // namespace kavdron_desktop_core::commands::printer
