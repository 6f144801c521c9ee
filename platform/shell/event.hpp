#pragma once
// Events between the native side and the pages.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell/json_text.hpp"

namespace platform::shell {

struct Event {
  std::string name;
  JsonText payload;
  // The window whose page sent it; none when the native side emitted it.
  std::optional<std::string> source;
};

using ListenerId = std::uint64_t;
// Runs on the UI thread.
using EventHandler = std::function<void(const Event&)>;

}  // namespace platform::shell
