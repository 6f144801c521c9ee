#include "app/src/commands/customer_display.hpp"

#include <fmt/format.h>

#include "platform/core/text.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/oneshot.hpp"

namespace app_lib::commands::customer_display {

namespace {

constexpr std::string_view kTarget = "app_lib::commands::customer_display";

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
  return fmt::format("{}x{}@{},{}", m.size.width, m.size.height, m.position.x, m.position.y);
}

platform::Result<platform::shell::Window, std::string> main_window(const platform::shell::App& app) {
  if (auto w = app.window(kMainLabel)) return *w;
  return platform::err(std::string(kNoTillWindow));
}

std::optional<std::string> till_screen_id(const platform::shell::Window& window) {
  auto current = window.current_monitor();
  if (current && *current) return screen_id(**current);
  auto primary = window.primary_monitor();
  if (primary && *primary) return screen_id(**primary);
  return std::nullopt;
}

void close(const platform::shell::App& app) {
  if (auto w = app.window(kLabel)) {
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

nlohmann::ordered_json status(const std::optional<std::string>& screen_id) {
  nlohmann::ordered_json out;
  out["open"] = screen_id.has_value();
  out["screenId"] = screen_id ? nlohmann::ordered_json(*screen_id) : nlohmann::ordered_json(nullptr);
  return out;
}

platform::shell::WindowSettings display_window(const platform::shell::Monitor& target) {
  const double scale = target.scale_factor > 0 ? target.scale_factor : 1.0;
  platform::shell::WindowSettings w;
  w.label = std::string(kLabel);
  w.url = "customer-display";
  w.title = std::string(kTitle);
  w.inner_size = platform::shell::LogicalSize{target.size.width / scale, target.size.height / scale};
  w.position = platform::shell::LogicalPosition{target.position.x / scale, target.position.y / scale};
  w.resizable = false;
  w.decorations = false;
  w.visible = false;
  w.focused = false;
  w.webview_focused = false;
  w.focusable = false;
  w.background = platform::shell::Rgba{0x21, 0x25, 0x21, 0xff};
  return w;
}

platform::Result<nlohmann::ordered_json, std::string> sync(const platform::shell::App& app, bool enabled,
                                                           const std::optional<std::string>& screen) {
  if (!enabled) {
    close(app);
    return status(std::nullopt);
  }
  auto main = main_window(app);
  if (!main) return platform::err(main.error());
  auto till = till_screen_id(*main);
  auto monitors = main->available_monitors();
  if (!monitors) return platform::err(monitors.error().display());

  std::vector<const platform::shell::Monitor*> candidates;
  for (const auto& m : *monitors)
    if (!till || screen_id(m) != *till) candidates.push_back(&m);
  if (candidates.empty()) {
    close(app);
    return status(std::nullopt);
  }
  const platform::shell::Monitor* target = candidates.front();
  if (screen) {
    for (const auto* m : candidates)
      if (screen_id(*m) == *screen) {
        target = m;
        break;
      }
  }
  const std::string target_id = screen_id(*target);

  auto state = app.state<CustomerDisplayState>();
  auto stored = state ? state->get() : std::nullopt;
  if (app.window(kLabel) && stored == target_id) return status(stored);
  close(app);

  auto built = app.build_window(display_window(*target));
  if (!built) return platform::err(fmt::format("Couldn't open the customer display: {}", built.error().display()));
  (void)built->set_position(target->position);
  (void)built->set_size(target->size);
  if (auto full = built->set_fullscreen(true); !full)
    platform::log::warn(kTarget, "customer_display: fullscreen failed: {}", full.error().display());
  if (auto shown = built->show(); !shown)
    return platform::err(fmt::format("Couldn't show the customer display: {}", shown.error().display()));
  if (state) state->set(target_id);
  return status(target_id);
}

platform::rt::Task<platform::shell::CommandResult> customer_display_sync(platform::shell::App app, bool enabled,
                                                                         std::optional<std::string> screen) {
  using Answer = platform::Result<nlohmann::ordered_json, std::string>;
  auto [tx, rx] = platform::rt::oneshot<Answer>();
  auto sender = std::make_shared<platform::rt::OneshotSender<Answer>>(std::move(tx));
  // Dropped unrun once the loop has ended; the sender then reports nothing.
  bool posted = app.post([app, enabled, screen, sender] { sender->send(sync(app, enabled, screen)); });
  sender.reset();
  if (!posted) co_return platform::shell::fail("the window shell has stopped");
  auto answer = co_await rx.recv();
  if (!answer) co_return platform::shell::fail("the window shell has stopped");
  if (!*answer) co_return platform::shell::fail(answer->error());
  co_return platform::shell::ok(std::move(*answer).value());
}

}  // namespace app_lib::commands::customer_display
