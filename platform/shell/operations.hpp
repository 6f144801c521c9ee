#pragma once
// The shell's own page operations (areas event, app, path, resources and the window queries),
// by key. The other granted operations have none here: the shell answers them "not supported"
// once their access check passed.
#include <map>
#include <string>

#include "platform/shell/plugin.hpp"

namespace platform::shell {

std::map<std::string, Operation, std::less<>> shell_operations();

}  // namespace platform::shell
