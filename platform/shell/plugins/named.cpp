/*
 * Wraps a name and settings as a plugin with no hooks or operations.
 */
#include "platform/shell/plugins/plugins.hpp"

namespace platform::shell::plugins {

Plugin named(std::string name, nlohmann::ordered_json settings) {
  return Plugin{std::move(name), std::move(settings), {}};
}

}  // namespace platform::shell::plugins
