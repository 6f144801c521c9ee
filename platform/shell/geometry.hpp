#pragma once
#include <cstdint>

namespace platform::shell {

// Physical pixels: what monitors report and what window placement takes.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// Logical pixels: physical pixels divided by the monitor's scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace platform::shell
