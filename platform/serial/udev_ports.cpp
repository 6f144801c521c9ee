/*
 * Lists tty devices through libudev: an enumeration yields sysfs paths, each path is opened as a
 * device, and its node, attributes and ancestors fill one PortEntry. Owned pointers release the
 * udev objects on each way out. A failed enumeration step ends the listing with an Error, whereas
 * a device that cannot be opened or has no node is left out.
 */
#include <libudev.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/serial/ports.hpp"

namespace platform::serial {

namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using Owned = std::unique_ptr<T, UdevDeleter>;

// The value is copied, since udev's string lives only as long as the device it came from.
std::optional<std::string> attr(udev_device* d, const char* name) {
  const char* v = udev_device_get_sysattr_value(d, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// sysfs gives the ids as bare hex digits: "0403" becomes 1027. Empty text, trailing characters
// such as in "12g", and values above 0xffff give none.
std::optional<std::uint16_t> hex16(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(text->c_str(), &end, 16);
  if (*end != '\0' || v > 0xffff) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

bool is_bluetooth(udev_device* d, std::string_view node) {
  if (node.starts_with("/dev/rfcomm")) return true;
  // The walk starts at the device itself and climbs to the root, as the tty's own subsystem is
  // "tty" and only an ancestor may say "bluetooth".
  for (udev_device* p = d; p; p = udev_device_get_parent(p)) {
    const char* sub = udev_device_get_subsystem(p);
    if (sub && std::strcmp(sub, "bluetooth") == 0) return true;
  }
  return false;
}

std::optional<UsbDetails> usb_of(udev_device* d) {
  // Parents belong to the child; they are not unreferenced here.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device");
  if (!usb) return std::nullopt;
  UsbDetails out;
  auto vid = hex16(attr(usb, "idVendor"));
  auto pid = hex16(attr(usb, "idProduct"));
  // An id that cannot be read stays 0; the other details are still reported.
  if (vid) out.vendor_id = *vid;
  if (pid) out.product_id = *pid;
  out.serial_number = attr(usb, "serial");
  out.manufacturer = attr(usb, "manufacturer");
  out.product = attr(usb, "product");
  return out;
}

}  // namespace

Result<std::vector<PortEntry>, Error> UdevPorts::list() {
  Owned<udev> u(udev_new());
  if (!u) return err(Error{"udev is not available"});
  Owned<udev_enumerate> e(udev_enumerate_new(u.get()));
  if (!e) return err(Error{"udev enumeration could not start"});
  if (int rc = udev_enumerate_add_match_subsystem(e.get(), "tty"); rc < 0)
    return err(Error{std::string("udev: ") + std::strerror(-rc)});
  // Several patterns widen the match: a device is listed if its name fits one of them. With no
  // pattern, the whole tty subsystem is listed.
  for (const auto& pattern : kernel_names_) {
    if (int rc = udev_enumerate_add_match_sysname(e.get(), pattern.c_str()); rc < 0)
      return err(Error{std::string("udev: ") + std::strerror(-rc)});
  }
  if (int rc = udev_enumerate_scan_devices(e.get()); rc < 0)
    return err(Error{std::string("udev scan failed: ") + std::strerror(-rc)});

  std::vector<PortEntry> out;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    const char* syspath = udev_list_entry_get_name(entry);
    Owned<udev_device> d(udev_device_new_from_syspath(u.get(), syspath));
    if (!d) continue;  // gone since the scan
    const char* node = udev_device_get_devnode(d.get());
    if (!node) continue;
    PortEntry p;
    p.path = node;
    // Bluetooth is tested first, because a port behind a USB Bluetooth adapter can have a USB
    // ancestor too.
    if (is_bluetooth(d.get(), p.path)) {
      p.connection = Connection::Bluetooth;
    } else if (auto usb = usb_of(d.get())) {
      p.connection = Connection::Usb;
      p.usb = std::move(usb);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace platform::serial
