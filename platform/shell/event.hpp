#pragma once
// Events between the native side and the pages.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/json_text.hpp"

namespace platform::shell {

struct Event {
  std::string name;
  JsonText payload;
  // The window whose page sent it; none when the native side emitted it.
  std::optional<std::string> source;
};

// What a page hears when its window gains or loses the focus (payload null).
inline constexpr std::string_view kFocusEvent = "window://focus";
inline constexpr std::string_view kBlurEvent = "window://blur";

using ListenerId = std::uint64_t;
// Runs on the UI thread.
using EventHandler = std::function<void(const Event&)>;

}  // namespace platform::shell
