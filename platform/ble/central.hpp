#pragma once
// A Bluetooth LE central: adapters and their state, discovery, the peripherals the system
// knows, connections, GATT characteristics and writes. Every operation completes on the
// caller's executor and never blocks a runtime thread; a caller bounds any wait it needs to.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace platform::ble {

using rt::Task;

enum class ErrorKind {
  permission_denied,
  device_not_found,
  not_supported,
  not_connected,
  no_adapter,
  timed_out,
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string text;  // the display text: the system's error name and message
  const std::string& display() const { return text; }
};

template <class T>
using BleResult = Result<T, Error>;

enum class AdapterState { unknown, powered_on, powered_off };

struct Properties {
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
};

struct Characteristic {
  std::string uuid;          // lowercase hyphenated, 36 characters
  std::string service_uuid;  // the same form
  bool write = false;                   // accepts writes with response
  bool write_without_response = false;  // accepts writes without response
};

enum class WriteMode { with_response, without_response };

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // Lowercase hyphenated UUID text (36 characters).
  virtual std::string id() const = 0;
  // Nothing when the system holds no record for it.
  virtual Task<BleResult<std::optional<Properties>>> properties() = 0;
  virtual Task<BleResult<void>> connect() = 0;
  virtual Task<BleResult<void>> disconnect() = 0;
  // Completes once the peripheral's services and characteristics are known.
  virtual Task<BleResult<void>> discover_services() = 0;
  // Every characteristic of every discovered service, by characteristic UUID, then service UUID.
  virtual Task<BleResult<std::vector<Characteristic>>> characteristics() = 0;
  // The ATT MTU of the link; 23 when the system reports none.
  virtual Task<BleResult<std::uint16_t>> mtu() = 0;
  // Completes once the system has accepted the bytes.
  virtual Task<BleResult<void>> write(Characteristic c, std::vector<std::uint8_t> bytes, WriteMode mode) = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual Task<BleResult<AdapterState>> state() = 0;
  // An empty filter finds every device.
  virtual Task<BleResult<void>> start_discovery(std::vector<std::string> service_filter) = 0;
  virtual Task<BleResult<void>> stop_discovery() = 0;
  // Every peripheral the system knows through this adapter right now.
  virtual Task<BleResult<std::vector<std::shared_ptr<Peripheral>>>> peripherals() = 0;
};

class Central {
 public:
  virtual ~Central() = default;
  // The adapters in the system's order.
  virtual Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;
};

}  // namespace platform::ble
