// list_serial_ports, beside the pole display it serves.
#include <algorithm>
#include <cctype>

#include "app/src/commands/pole_display.hpp"
#include "platform/log/log.hpp"

namespace app_lib::commands::pole_display {

namespace {

constexpr std::string_view kTarget = "app_lib::commands::pole_display";

// Adapters and modem-class devices on macOS (usbserial, usbmodem) and on Linux (ttyUSB, ttyACM).
constexpr std::string_view kMarks[] = {"usbserial", "usbmodem", "ttyusb", "ttyacm"};

}  // namespace

bool usb_serial_name(std::string_view path) {
  // ASCII lower-casing is enough: no other character lower-cases into these marks.
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(std::begin(kMarks), std::end(kMarks),
                     [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

nlohmann::ordered_json serial_ports(platform::serial::PortSource& source) {
  auto out = nlohmann::ordered_json::array();
  auto ports = source.list();
  if (!ports) {
    platform::log::warn(kTarget, "list_serial_ports: enumeration failed: {}", ports.error().message);
    return out;
  }
  for (const auto& p : *ports) {
    if (p.connection == platform::serial::Connection::Bluetooth || !usb_serial_name(p.path)) continue;
    nlohmann::ordered_json info;
    info["name"] = p.path;
    info["label"] = p.path;
    out.push_back(std::move(info));
  }
  return out;
}

platform::shell::CommandResult list_serial_ports() {
  // The marks as kernel-name patterns, so udev never reads the ports the filter drops.
  std::vector<std::string> patterns;
  for (std::string_view mark : kMarks) {
    std::string p = "*";
    for (char c : mark) p += std::string("[") + c + static_cast<char>(std::toupper(static_cast<unsigned char>(c))) + "]";
    patterns.push_back(p + "*");
  }
  platform::serial::UdevPorts udev(std::move(patterns));
  return platform::shell::ok(serial_ports(udev));
}

}  // namespace app_lib::commands::pole_display
