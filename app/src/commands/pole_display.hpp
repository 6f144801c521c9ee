#pragma once
// The serial pole display: the profile the page sends, the write of its lines, and the
// listing of the ports it may hang on. One port is in use at a time in the whole process;
// of several writes to one port waiting for it, only the newest is sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"
#include "platform/runtime/task.hpp"
#include "platform/serial/ports.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::commands::pole_display {

struct PoleDisplayProfile {
  std::string port_name;  // a device path, optionally followed by " (description)"
  std::uint32_t baud_rate = 0;
  std::uint8_t line_width = 0;
  std::uint8_t line_count = 0;
  std::vector<std::uint8_t> clear_command;
  std::vector<std::uint8_t> line_break_command;
  bool enabled = false;  // carried; the page decides whether to write
};

// The path before " (", without surrounding white space.
std::string device_path(std::string_view port_name);

// The next write ticket for the port at `path`; it is then that port's newest write.
std::uint64_t take_ticket(const std::string& path);
// The newest write ticket of the port, or 0 when no write to it is waiting or running.
std::uint64_t newest_ticket(const std::string& path);

// The blocking write: clear, then the lines padded or cut to the width with the line break
// between them. A ticket that is no longer its port's newest writes nothing and succeeds.
// Runs on a blocking thread only.
platform::Result<void, std::string> write_to_port(std::optional<std::uint64_t> ticket, PoleDisplayProfile profile,
                                                  std::vector<std::string> lines);

// write_to_port on the blocking pool, awaited without holding the runtime.
platform::rt::Task<platform::Result<void, std::string>> write_off_main(std::optional<std::uint64_t> ticket,
                                                                       PoleDisplayProfile profile,
                                                                       std::vector<std::string> lines);

platform::rt::Task<platform::shell::CommandResult> write_pole_display(PoleDisplayProfile profile,
                                                                      std::vector<std::string> lines);
platform::rt::Task<platform::shell::CommandResult> test_pole_display(PoleDisplayProfile profile);

// Whether a port's path marks it as a USB serial adapter or modem-class device.
bool usb_serial_name(std::string_view path);
// The SerialPortInfo list of the source's ports; [] and a warning when it cannot list them.
nlohmann::ordered_json serial_ports(platform::serial::PortSource& source);
platform::shell::CommandResult list_serial_ports();

}  // namespace app_lib::commands::pole_display

namespace platform::json {
template <>
struct Decode<app_lib::commands::pole_display::PoleDisplayProfile> {
  static Result<app_lib::commands::pole_display::PoleDisplayProfile, std::string> read(const Value& v);
};
}  // namespace platform::json
