/*
 * Finds USB printers and sends them raw bytes through the Backend, Device and Handle interfaces,
 * keeping nothing between calls. Listing opens a session, filters the devices by printer class and
 * opens a device only to read its name. Printing opens its own session, looks the device up again
 * by vendor and product id, picks an output endpoint from the active configuration, then claims,
 * writes and releases in that order. Failures reach the user as a PrintError, whose code depends
 * on whether some bytes had already been accepted.
 */
#include "kavdron_print_core/usb.hpp"

#include <fmt/format.h>

#include "json_array.hpp"

#include "platform/core/text.hpp"
#include "platform/log/log.hpp"

namespace kavdron_print_core::usb {

namespace {

constexpr std::string_view kTarget = "kavdron_desktop_core::commands::printer::usb";

PrintError failed(std::string message) { return error::err(error::Code::usb_failed, message); }

// The class may stand on the device or only on one of its interfaces, so the active configuration
// is searched when the device class doesn't match. A device whose configuration can't be read
// counts as no printer.
bool is_printer(Device& device, const DeviceDescriptor& d) {
  if (d.device_class == kPrinterClass) return true;
  auto config = device.active_config();
  if (!config) return false;
  for (const auto& alts : config->interfaces)
    for (const auto& alt : alts)
      if (alt.interface_class == kPrinterClass) return true;
  return false;
}

// An empty string counts as blank, while one malformed sequence makes the text not blank. That is
// why name_of checks for valid UTF-8 first.
bool blank(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = platform::text::next_code_point(s, pos);
    if (!c || !platform::text::is_white_space(*c)) return false;
  }
  return true;
}

// Reads the product string with the device open only for that.
std::optional<std::string> product_string(Device& device, std::uint8_t index) {
  auto opened = device.open();
  // In USB descriptors index 0 means that the device has no such string, so nothing is requested
  // for it.
  if (!opened || index == 0) return std::nullopt;
  auto text = (*opened)->string_ascii(index);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::string name_of(Device& device, const DeviceDescriptor& d) {
  auto text = product_string(device, d.product_index);
  // The fallback pads both ids to four hex digits: vendor 0x4b8 and product 0x20 give "Printer
  // 04b8:0020".
  if (!text || !platform::text::valid_utf8(*text) || blank(*text))
    return fmt::format("Printer {:04x}:{:04x}", d.vendor_id, d.product_id);
  return std::move(*text);
}

struct OutPath {
  std::uint8_t interface_number = 0;
  std::uint8_t alt_setting = 0;
  std::uint8_t endpoint = 0;
};

// Returns the first bulk OUT endpoint on a printer-class interface. If there is none, the first
// bulk OUT endpoint of another class is used, which covers devices that don't announce themselves
// as printers.
std::optional<OutPath> choose_out_path(const Config& config) {
  std::optional<OutPath> remembered;
  for (const auto& alts : config.interfaces) {
    for (const auto& alt : alts) {
      for (const auto& ep : alt.endpoints) {
        // Bit 7 of the address marks an IN endpoint, and the low two attribute bits hold the
        // transfer type, where 2 is bulk. Address 0x81 is skipped, while 0x02 with attributes 2
        // passes.
        if ((ep.address & 0x80) != 0 || (ep.attributes & 3) != 2) continue;
        const OutPath path{alt.interface_number, alt.alt_setting, ep.address};
        if (alt.interface_class == kPrinterClass) return path;
        if (!remembered) remembered = path;
        // One bulk OUT endpoint per alternate setting is enough, but the outer loops go on because
        // a later interface may still be of printer class.
        break;
      }
    }
  }
  return remembered;
}

// Sends the bytes in pieces of at most kPieceBytes and advances by what was really moved, not by
// the piece size. Empty input succeeds without a transfer.
platform::Result<void, PrintError> write(Handle& handle, std::uint8_t endpoint, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto piece = bytes.subspan(sent, std::min(kPieceBytes, bytes.size() - sent));
    const auto t = handle.bulk_out(endpoint, piece, kTransferTimeoutMs);
    if (t.code == code::success) {
      // A success that moved nothing has to end the job, or the loop would offer the same piece
      // forever.
      if (t.moved == 0) return platform::err(stopped(sent).with_detail(fmt::format("wrote 0 bytes, after {}", sent)));
      sent += t.moved;
      continue;
    }
    // A timeout or interruption that still moved data is progress: if 30 bytes of a piece went
    // out, the next piece starts 30 bytes further, so nothing is printed twice. With no bytes
    // moved it falls through to the error.
    if ((t.code == code::timeout || t.code == code::interrupted) && t.moved > 0) {
      sent += t.moved;
      continue;
    }
    const auto why = error_text(t.code);
    platform::log::warn(kTarget, "print: usb write failed after {} bytes: {}", sent, why);
    return platform::err(stopped(sent).with_detail(fmt::format("{}, after {} bytes", why, sent)));
  }
  return {};
}

}  // namespace

std::string_view error_text(int c) {
  switch (c) {
    case code::io: return "Input/Output Error";
    case code::invalid_param: return "Invalid parameter";
    case code::access: return "Access denied (insufficient permissions)";
    case code::no_device: return "No such device (it may have been disconnected)";
    case code::not_found: return "Entity not found";
    case code::busy: return "Resource busy";
    case code::timeout: return "Operation timed out";
    case code::overflow: return "Overflow";
    case code::pipe: return "Pipe error";
    case code::interrupted: return "System call interrupted (perhaps due to signal)";
    case code::no_mem: return "Insufficient memory";
    case code::not_supported: return "Operation not supported or unimplemented on this platform";
    default: return "Other error";
  }
}

// Absent ids and ports are written as null, so all five keys are present, in this order.
nlohmann::ordered_json to_json(const UsbPrinter& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = p.name;
  j["vendor_id"] = p.vendor_id ? nlohmann::ordered_json(*p.vendor_id) : nullptr;
  j["product_id"] = p.product_id ? nlohmann::ordered_json(*p.product_id) : nullptr;
  j["port"] = p.port ? nlohmann::ordered_json(*p.port) : nullptr;
  j["offline"] = p.offline;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<UsbPrinter>& list) { return json_array(list); }

std::vector<UsbPrinter> list(Backend& backend) {
  std::vector<UsbPrinter> out;
  auto session = backend.open_session();
  // Without a session the list is simply empty; print reports the same condition as an error.
  if (!session) return out;
  auto devices = (*session)->take_devices();
  for (auto& device : devices) {
    auto d = device->descriptor();
    if (!d || !is_printer(*device, *d)) continue;
    d = device->descriptor();
    if (!d) continue;
    out.push_back(UsbPrinter{name_of(*device, *d), d->vendor_id, d->product_id, std::nullopt, false});
  }
  return out;
}

// Separates a job that never started from one cut off midway, where part of the page may already
// be on paper. With 0 bytes sent the code is usb_failed, from 1 byte on it is interrupted.
PrintError stopped(std::size_t sent) {
  if (sent > 0) return error::err(error::Code::interrupted, error::msg::interrupted);
  return failed("The USB printer did not accept data. Turn it off and on, then try again.");
}

platform::Result<void, PrintError> print(Backend& backend, const target::Usb& target,
                                         std::span<const std::uint8_t> bytes) {
  if (!target.vendor_id || !target.product_id)
    return platform::err(failed("Pick the USB printer again in Settings → Printer."));
  auto session = backend.open_session();
  if (!session) return platform::err(failed(fmt::format("USB is unavailable ({}).", error_text(session.error()))));
  std::unique_ptr<Device> device;
  {
    auto devices = (*session)->take_devices();
    for (auto& candidate : devices) {
      auto d = candidate->descriptor();
      // The first match wins, so of two connected devices with equal ids the one enumerated
      // earlier is used.
      if (d && d->vendor_id == *target.vendor_id && d->product_id == *target.product_id) {
        device = std::move(candidate);
        break;
      }
    }
  }
  if (!device) return platform::err(failed("The USB printer was not found. Check the cable and that the printer is on."));
  auto config = device->active_config();
  const auto path = config ? choose_out_path(*config) : std::nullopt;
  if (!path) return platform::err(failed("This USB device can't take print data."));
  auto opened = device->open();
  if (!opened) return platform::err(failed(fmt::format("Could not open the USB printer ({}).", error_text(opened.error()))));
  // The results of the reset and of the driver setting are ignored on purpose: whether the
  // interface can be used is decided by the claim below.
  Handle& handle = **opened;
  (void)handle.reset();
  (void)handle.set_auto_detach_kernel_driver(true);
  if (const int c = handle.claim_interface(path->interface_number); c != code::success)
    return platform::err(failed(fmt::format(
        "The USB printer is busy ({}). Close other printing apps and try again.", error_text(c))));
  // Setting 0 is the USB default, so only another one has to be selected, and only once the
  // interface is claimed.
  if (path->alt_setting != 0) (void)handle.set_alt_setting(path->interface_number, path->alt_setting);
  (void)handle.clear_halt(path->endpoint);
  // The result is held back so that the interface is released after a failed write as well.
  auto written = write(handle, path->endpoint, bytes);
  (void)handle.release_interface(path->interface_number);
  return written;
}

}  // namespace kavdron_print_core::usb
