#pragma once
// A stand-in for BlueZ on a test's own bus: one adapter (hci0) with the devices the test
// gives, their GATT services and characteristics, all found through the ObjectManager at
// "/". Every method call is recorded in order, and every WriteValue with its bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv_test {

struct FakeCharacteristic {
  std::string uuid;
  std::vector<std::string> flags;  // "write", "write-without-response", "read", ...
};

struct FakeService {
  std::string uuid;
  std::vector<FakeCharacteristic> characteristics;
};

struct FakeDevice {
  std::string address;  // "AA:BB:CC:DD:EE:FF"
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::uint16_t mtu = 23;
  std::vector<FakeService> services;
};

struct FakeWrite {
  std::string address;  // of the device
  std::string service;  // UUIDs as the fake holds them
  std::string characteristic;
  std::string type;     // the "type" option: "request" or "command"
  std::vector<std::uint8_t> bytes;
};

class FakeBluez {
 public:
  FakeBluez(const std::string& bus_address, std::vector<FakeDevice> devices);
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  void set_powered(bool on);
  // Every call in order: "StartDiscovery", "Connect AA:BB:...", "WriteValue AA:BB:...", ...
  std::vector<std::string> calls() const;
  std::vector<FakeWrite> writes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv_test
