#pragma once
// The machine's serial ports, as the system lists them, behind a source tests replace.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/serial/error.hpp"

namespace platform::serial {

enum class Connection { Usb, Bluetooth, Other };

struct UsbDetails {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

struct PortEntry {
  std::string path;  // the device node, e.g. /dev/ttyUSB0
  Connection connection = Connection::Other;
  std::optional<UsbDetails> usb;  // when connected over USB and readable
};

class PortSource {
 public:
  virtual ~PortSource() = default;
  // In the system's order.
  virtual Result<std::vector<PortEntry>, Error> list() = 0;
};

// The tty devices udev knows of. Reading a device costs file reads in /sys; a caller that
// wants only some kernel names gives their patterns (fnmatch: "ttyUSB*"), and udev skips
// the others unread.
class UdevPorts : public PortSource {
 public:
  explicit UdevPorts(std::vector<std::string> kernel_names = {}) : kernel_names_(std::move(kernel_names)) {}
  Result<std::vector<PortEntry>, Error> list() override;

 private:
  std::vector<std::string> kernel_names_;
};

}  // namespace platform::serial
