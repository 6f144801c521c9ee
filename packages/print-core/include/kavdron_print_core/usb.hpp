#pragma once
// USB receipt printers: the list shown to the page and the bulk OUT print path.
// The USB calls go through a small backend interface (libusb on the machine,
// scripted devices in tests); each operation opens its own session and releases
// everything it opened before it returns.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_print_core/error.hpp"
#include "kavdron_print_core/target.hpp"
#include "platform/core/result.hpp"

namespace kavdron_print_core::usb {

// libusb's error codes, which the backend answers.
namespace code {
inline constexpr int success = 0, io = -1, invalid_param = -2, access = -3, no_device = -4, not_found = -5,
                     busy = -6, timeout = -7, overflow = -8, pipe = -9, interrupted = -10, no_mem = -11,
                     not_supported = -12, other = -99;
}

// The user-facing text of a USB error code.
std::string_view error_text(int code);

inline constexpr std::uint8_t kPrinterClass = 7;
inline constexpr std::size_t kPieceBytes = 512;
inline constexpr unsigned kTransferTimeoutMs = 10000;

struct DeviceDescriptor {
  std::uint8_t device_class = 0;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t product_index = 0;  // iProduct
};
struct EndpointDescriptor {
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
};
struct AltSetting {
  std::uint8_t interface_number = 0;
  std::uint8_t alt_setting = 0;
  std::uint8_t interface_class = 0;
  std::vector<EndpointDescriptor> endpoints;
};
// The active configuration: each interface's alternate settings, in order.
struct Config {
  std::vector<std::vector<AltSetting>> interfaces;
};

// An open device; closed when dropped.
class Handle {
 public:
  virtual ~Handle() = default;
  // The string descriptor as ASCII ('?' for other characters), or a negative code.
  virtual platform::Result<std::string, int> string_ascii(std::uint8_t index) = 0;
  virtual int reset() = 0;
  virtual int set_auto_detach_kernel_driver(bool on) = 0;
  virtual int claim_interface(std::uint8_t interface_number) = 0;
  virtual int set_alt_setting(std::uint8_t interface_number, std::uint8_t alt_setting) = 0;
  virtual int clear_halt(std::uint8_t endpoint) = 0;
  struct Transfer {
    int code = 0;
    std::size_t moved = 0;
  };
  virtual Transfer bulk_out(std::uint8_t endpoint, std::span<const std::uint8_t> bytes, unsigned timeout_ms) = 0;
  virtual int release_interface(std::uint8_t interface_number) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual platform::Result<DeviceDescriptor, int> descriptor() = 0;
  virtual platform::Result<Config, int> active_config() = 0;
  virtual platform::Result<std::unique_ptr<Handle>, int> open() = 0;
};

// A context with its device list. Devices and handles taken from it must be dropped
// before it is.
class Session {
 public:
  virtual ~Session() = default;
  // The devices in the backend's order.
  virtual std::vector<std::unique_ptr<Device>> take_devices() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // A new context and its device list, or the code of the failure.
  virtual platform::Result<std::unique_ptr<Session>, int> open_session() = 0;
};

// libusb-1.0 on this machine.
std::shared_ptr<Backend> libusb_backend();

struct UsbPrinter {
  std::string name;
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;
  std::optional<std::string> port;
  bool offline = false;
  bool operator==(const UsbPrinter&) const = default;
};
// {"name","vendor_id","product_id","port","offline"}
nlohmann::ordered_json to_json(const UsbPrinter& p);
nlohmann::ordered_json to_json(const std::vector<UsbPrinter>& list);

// The printers (device or interface class 7) in the backend's order; never fails.
std::vector<UsbPrinter> list(Backend& backend);

// The job to the first device with the target's ids, through its printer-class bulk
// OUT endpoint (else the first other one).
platform::Result<void, PrintError> print(Backend& backend, const target::Usb& target,
                                         std::span<const std::uint8_t> bytes);

// The error of a write that stopped after `sent` bytes: interrupted when some went
// out, else usb_failed; without detail.
PrintError stopped(std::size_t sent);

}  // namespace kavdron_print_core::usb
