#pragma once
// The access-control list of the built-in configuration: the shell's and the plugins'
// operations granted to the program's windows, and their path and URL scopes.
#include <cstddef>

#include "platform/shell/acl.hpp"

namespace app_lib::config {

// Built once with the configuration; the same value every call.
platform::shell::Acl access_control();

// How many operations the list grants (every one to every window of the program).
inline constexpr std::size_t kGrantedOperations = 144;

}  // namespace app_lib::config
