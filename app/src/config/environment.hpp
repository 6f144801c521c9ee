#pragma once
// The settings the program takes from its environment, read once at start-up. This is the
// one place that reads the process environment: the shell, the commands and the database
// below are handed what they need.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavdron_desktop_core/settings.hpp"
#include "platform/shell/monitor.hpp"

namespace app_lib::config {

using Environment = std::map<std::string, std::string, std::less<>>;

// The variables of app/src/config/settings.hpp that are set in this process.
Environment process_environment();

struct StartupSettings {
  Environment folders;  // the variables the application folders and the scopes' folders come from
  std::optional<std::filesystem::path> resource_dir;
  std::vector<platform::shell::Monitor> fake_monitors;  // for the headless shell
  // The update feed's template and signing key in place of the built-in ones; the file an
  // update replaces.
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_pubkey;
  std::filesystem::path update_program = "/proc/self/exe";
  // The program's arguments after its name (a deep link may be among them).
  std::vector<std::string> args;
  kavdron_desktop_core::Settings desktop;  // registered as the application's shared state
};

// The built-in defaults, moved by the variables that are set (empty ones do not count, except
// that an empty key is still a key). Logs a warning for a monitor list it cannot read.
StartupSettings read_settings(const Environment& env);

// "5001,5002" -> {5001, 5002}; items that are not ports are skipped.
std::vector<std::uint16_t> parse_ports(std::string_view text);

}  // namespace app_lib::config
