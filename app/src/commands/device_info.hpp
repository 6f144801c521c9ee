#pragma once
// get_device_info: what to call this computer and which system it runs.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell/invoke.hpp"

namespace app_lib::commands::device_info {

// The two reads from the system; none when the query fails or reports nothing.
struct SystemReads {
  std::function<std::optional<std::string>()> host_name;
  std::function<std::optional<std::string>()> os_type;
};
SystemReads system_reads();

// Every ".local" removed, left to right, case-sensitive.
std::string strip_local(std::string_view name);

// {"device_name": ..., "os": ...}
nlohmann::ordered_json device_info(const SystemReads& reads);

platform::shell::CommandResult get_device_info();

}  // namespace app_lib::commands::device_info
