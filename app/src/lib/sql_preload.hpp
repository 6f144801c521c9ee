#pragma once
// The SQL plugin's start-up: the databases its settings preload ("sqlite:kavdron.db"), made in
// the configuration folder when missing and held open until exit.
#include "platform/shell/plugin.hpp"

namespace app_lib::sql_preload {

platform::shell::Plugin plugin();

}  // namespace app_lib::sql_preload
