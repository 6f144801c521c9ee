#pragma once
// The Bluetooth LE central over BlueZ's D-Bus API (org.bluez on the system bus).
#include <memory>
#include <string>

#include "platform/ble/central.hpp"

namespace platform::ble {

struct BluezOptions {
  // The bus BlueZ is on; empty for the system bus.
  std::string bus_address;
};

// Connects to the bus and starts its event thread; a bus that cannot be reached is
// not_supported. Blocks while it connects: call it off the runtime's workers.
BleResult<std::shared_ptr<Central>> bluez_central(BluezOptions options = {});

}  // namespace platform::ble
