#pragma once
// The one window the configuration declares: the till window.
#include "platform/shell/window.hpp"

namespace app_lib::config {

platform::shell::WindowSettings main_window();

}  // namespace app_lib::config
