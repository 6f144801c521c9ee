/*
 * Lists the monitors for the page, marks the one the till is on and takes the customer display
 * window away. The text from screen_id stands for a monitor throughout: till_screen_id and screens
 * both use it, so finding the till is a plain string comparison. The command looks up the main
 * window first, because both the till's id and the monitor list are read from it, and a failure at
 * either lookup becomes the command's error text.
 */
#include "app/src/commands/customer_display.hpp"

#include <fmt/format.h>

#include "platform/core/text.hpp"
#include "platform/log/log.hpp"

namespace app_lib::commands::customer_display {

namespace {

constexpr std::string_view kTarget = "app_lib::commands::customer_display";

// An empty or all-blank name gives false, which sends screen_id to its size and position form.
bool has_visible_char(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = platform::text::next_code_point(s, pos);
    // A monitor name that is not valid UTF-8 still names the monitor.
    if (!c) return true;
    if (!platform::text::is_white_space(*c)) return true;
  }
  return false;
}

}  // namespace

std::string screen_id(const platform::shell::Monitor& m) {
  if (m.name && has_visible_char(*m.name)) return *m.name;
  // An unnamed 1920x1080 monitor to the right of an equal one becomes "1920x1080@1920,0"; the
  // position keeps the two apart.
  return fmt::format("{}x{}@{},{}", m.size.width, m.size.height, m.position.x, m.position.y);
}

platform::Result<platform::shell::Window, std::string> main_window(const platform::shell::App& app) {
  if (auto w = app.window(kMainLabel)) return *w;
  return platform::err(std::string(kNoTillWindow));
}

std::optional<std::string> till_screen_id(const platform::shell::Window& window) {
  auto current = window.current_monitor();
  // The first test covers a failed call, the second a call that found no monitor; either way the
  // primary monitor is tried next.
  if (current && *current) return screen_id(**current);
  auto primary = window.primary_monitor();
  if (primary && *primary) return screen_id(**primary);
  return std::nullopt;
}

void close(const platform::shell::App& app) {
  if (auto w = app.window(kLabel)) {
    // A failed destroy is only logged, and the state below is cleared all the same.
    if (auto done = w->destroy(); !done) platform::log::warn(kTarget, "customer_display: close failed: {}", done.error().display());
  }
  if (auto state = app.state<CustomerDisplayState>()) state->set(std::nullopt);
}

void close_with_main(const platform::shell::Window& window, const platform::shell::WindowEvent& event) {
  if (event.kind == platform::shell::WindowEventKind::Destroyed && window.label() == kMainLabel) close(window.app());
}

nlohmann::ordered_json screens(const std::vector<platform::shell::Monitor>& monitors,
                               const std::optional<std::string>& till) {
  auto out = nlohmann::ordered_json::array();
  std::size_t n = 0;
  for (const auto& m : monitors) {
    ++n;
    std::string id = screen_id(m);
    nlohmann::ordered_json info;
    info["id"] = id;
    // The number is the place in the list, counted from 1 over named monitors too: an unnamed one
    // after a named one is "Screen 2".
    info["label"] = m.name ? *m.name : fmt::format("Screen {}", n);
    info["width"] = m.size.width;
    info["height"] = m.size.height;
    info["isTill"] = till.has_value() && *till == id;
    out.push_back(std::move(info));
  }
  return out;
}

platform::shell::CommandResult customer_display_screens(platform::shell::App app) {
  auto main = main_window(app);
  if (!main) return platform::shell::fail(main.error());
  auto till = till_screen_id(*main);
  auto monitors = main->available_monitors();
  if (!monitors) return platform::shell::fail(monitors.error().display());
  return platform::shell::ok(screens(*monitors, till));
}

}  // namespace app_lib::commands::customer_display
