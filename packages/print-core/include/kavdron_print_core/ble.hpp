#pragma once
// Bluetooth LE printing: the shared adapter, the scan for named printers, and the print job
// (find the printer again, connect with retries, choose the write channel, write the job in
// MTU-sized paced chunks, disconnect). Print jobs run one at a time across the process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_print_core/error.hpp"
#include "platform/ble/central.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_print_core::ble {

struct BleDevice {
  std::string id;  // lowercase hyphenated UUID, as printer_print expects it back
  std::string name;
  std::optional<std::int16_t> rssi;
  bool operator==(const BleDevice&) const = default;
};

// [{"id", "name", "rssi"}] in that order; rssi null when unknown.
nlohmann::ordered_json to_json(const std::vector<BleDevice>& devices);

// Creates the system's central; may block (it connects to the system), so it runs on the
// device pool.
using CentralFactory =
    std::function<platform::Result<std::shared_ptr<platform::ble::Central>, platform::ble::Error>()>;

// The central over BlueZ on the given bus (empty: the system bus).
CentralFactory bluez(std::string bus_address = {});

using std::chrono::milliseconds;

struct Timing {
  milliseconds scan{5000};
  milliseconds search_limit{8000};
  milliseconds search_poll{250};
  int connect_attempts = 2;
  milliseconds connect_timeout{10000};
  milliseconds connect_pause{600};
  milliseconds discovery_timeout{10000};
  // A printer that stops answering must not hold the job lock for ever.
  milliseconds write_timeout{10000};
  milliseconds disconnect_timeout{10000};
  milliseconds settle_with_response{300};
  milliseconds settle_without_response{1500};
  std::shared_ptr<const platform::rt::SteadyClock> clock = platform::rt::system_clocks().steady;
};

// Bytes per write for an ATT MTU: MTU − 3 within 20 to 512.
std::size_t chunk_size(std::uint16_t mtu);
// The pause after each write without response: one millisecond per 10 bytes, at least 5.
milliseconds pause_after(std::size_t chunk, bool with_response);

// The error of the central as the page sees it; logged at Warn.
PrintError map_err(const platform::ble::Error& e);

template <class T>
using PrintResult = platform::Result<T, PrintError>;
using Peripheral = std::shared_ptr<platform::ble::Peripheral>;

// The one adapter and the job lock. The application keeps one for the whole process; it
// must outlive every call.
class Bluetooth {
 public:
  explicit Bluetooth(CentralFactory factory, Timing timing = {});
  ~Bluetooth();
  Bluetooth(const Bluetooth&) = delete;
  Bluetooth& operator=(const Bluetooth&) = delete;

  const Timing& timing() const;

  // The stored adapter (created on first use), with its power state read anew.
  platform::rt::Task<PrintResult<std::shared_ptr<platform::ble::Adapter>>> adapter();
  // printer_find_ble: the named peripherals seen within `duration`, strongest first.
  platform::rt::Task<PrintResult<std::vector<BleDevice>>> scan(milliseconds duration);
  // A print job: waits for the job lock, then finds, connects, writes and disconnects.
  platform::rt::Task<PrintResult<void>> send(std::string id, std::vector<std::uint8_t> bytes);

  platform::rt::Task<PrintResult<Peripheral>> find(std::shared_ptr<platform::ble::Adapter> adapter, std::string id);
  platform::rt::Task<PrintResult<void>> connect(Peripheral p);
  platform::rt::Task<PrintResult<void>> write_job(Peripheral p, std::vector<std::uint8_t> bytes);

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace kavdron_print_core::ble
