#pragma once
// The customer display: which screen shows it, how monitors are named between
// the page and the native side, and the monitor listing for the page.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/monitor.hpp"
#include "platform/shell/window.hpp"

namespace app_lib::commands::customer_display {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kLabel = "customer-display";
inline constexpr std::string_view kNoTillWindow = "The till window isn't open";

// The screen id of the monitor that shows the customer display, or none. The
// lock is held only to read or replace the id, never across a shell call.
struct CustomerDisplayState {
  std::optional<std::string> get() const {
    std::lock_guard lock(mu);
    return screen_id;
  }
  void set(std::optional<std::string> id) {
    std::lock_guard lock(mu);
    screen_id = std::move(id);
  }

  mutable std::mutex mu;
  std::optional<std::string> screen_id;
};

// The name unchanged when it holds a non-blank character, else "{w}x{h}@{x},{y}".
std::string screen_id(const platform::shell::Monitor& monitor);

platform::Result<platform::shell::Window, std::string> main_window(const platform::shell::App& app);

// The monitor holding the window, else the primary one, else none; shell
// errors count as no monitor.
std::optional<std::string> till_screen_id(const platform::shell::Window& window);

// Removes the customer display window if there is one and clears the state.
void close(const platform::shell::App& app);

// Window-event handler: closes the customer display when "main" is destroyed.
void close_with_main(const platform::shell::Window& window, const platform::shell::WindowEvent& event);

// The ScreenInfo list for these monitors, in their order.
nlohmann::ordered_json screens(const std::vector<platform::shell::Monitor>& monitors,
                               const std::optional<std::string>& till);

// The command: the ScreenInfo list of the main window's monitors.
platform::shell::CommandResult customer_display_screens(platform::shell::App app);

}  // namespace app_lib::commands::customer_display
