#pragma once
// The built-in settings of the shell's plugins: deep link, shell, sql and updater; the other
// plugins run with their defaults.
#include <string>

#include <nlohmann/json.hpp>

namespace app_lib::config {

nlohmann::ordered_json plugin_settings();

// The updater's feed address template.
std::string update_endpoint();

}  // namespace app_lib::config
