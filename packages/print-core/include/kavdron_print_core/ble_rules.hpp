#pragma once
// Which GATT characteristic of a Bluetooth LE printer takes the job, and how: known
// (service, characteristic) pairs first, then any writable characteristic outside the
// standard services. Printers offering a refused service get nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavdron_print_core::ble_rules {

struct BleCandidate {
  std::string service;
  std::string characteristic;
  bool write = false;                   // with response
  bool write_without_response = false;
};

struct BleChannel {
  std::string service;         // full 128-bit lowercase form
  std::string characteristic;  // the same form
  bool with_response = false;
  bool operator==(const BleChannel&) const = default;
};

struct Pair {
  std::string_view service;
  std::string_view characteristic;
};

// In priority order.
inline constexpr Pair KNOWN_PAIRS[] = {
    {"18f0", "2af1"},
    {"e7810a71-73ae-499d-8c15-faa9aef0c3f2", "bef8d6c9-9c21-4c9e-b632-bd58c1009f9f"},
    {"49535343-fe7d-4ae5-8fa9-9fafd205e455", "49535343-8841-43f4-a8d4-ecbe34729bb3"},
    {"ff00", "ff02"},
    {"ffe0", "ffe1"},
    {"fff0", "fff2"},
};
inline constexpr std::string_view REJECTED_SERVICES[] = {"ae30", "af30"};
// Generic Access, Generic Attribute, Device Information, Battery, and two update services.
inline constexpr std::string_view SKIPPED_SERVICES[] = {
    "1800", "1801", "180a", "180f", "fe59", "00001530-1212-efde-1523-785feabcd123"};

// Trimmed, ASCII-lowercased, and a 16- or 32-bit UUID completed with the Bluetooth base UUID.
std::string full_uuid(std::string_view text);
std::optional<BleChannel> channel(const BleCandidate& c);
std::optional<BleChannel> pick(const std::vector<BleCandidate>& candidates);

}  // namespace kavdron_print_core::ble_rules
