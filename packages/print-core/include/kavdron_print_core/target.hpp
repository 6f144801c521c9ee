#pragma once
// Where the page wants a document printed: a USB printer by its ids, a network
// printer by the address as typed, or a Bluetooth LE peripheral by its identifier.
// JSON form: one object tagged by "kind" ("usb", "network", "ble"), the tag
// anywhere among the keys, unknown keys ignored, a repeated key refused.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"

namespace kavdron_print_core::target {

struct Usb {
  std::string name;
  std::optional<std::uint16_t> vendor_id;   // "vendorId"
  std::optional<std::uint16_t> product_id;  // "productId"
  bool operator==(const Usb&) const = default;
};
struct Network {
  std::string address;
  bool operator==(const Network&) const = default;
};
struct Ble {
  std::string id;
  bool operator==(const Ble&) const = default;
};

struct PrinterTarget {
  std::variant<Usb, Network, Ble> kind;
  bool operator==(const PrinterTarget&) const = default;
};

}  // namespace kavdron_print_core::target

namespace kavdron_print_core {
using target::PrinterTarget;
}

template <>
struct platform::json::Decode<kavdron_print_core::target::PrinterTarget> {
  static platform::Result<kavdron_print_core::target::PrinterTarget, std::string> read(const Value& v);
};
