#include "app/src/gui/program.hpp"

#include <cstdlib>
#include <memory>

#include "app/src/config/context.hpp"
#include "app/src/config/identity.hpp"
#include "app/src/config/security.hpp"
#include "app/src/config/window_icon.hpp"
#include "app/src/lib/run.hpp"
#include "platform/log/log.hpp"

namespace app_lib::gui {

platform::shell::gtk::GtkOptions program_options(const platform::shell::gtk::EmbeddedAssets& assets) {
  platform::shell::gtk::GtkOptions o;
#ifdef KAVDRON_DEV_URL
  o.dev_url = config::build_settings().dev_url;
  (void)assets;
#else
  o.assets = &assets;
#endif
  o.content_security_policy = config::content_security_policy();
  auto icon = config::window_icon();
  o.default_icon = {icon.rgba, icon.width, icon.height};
  // As in the headless shell: a fake monitor list stands in for the desktop's.
  if (const char* text = std::getenv("KAVDRON_FAKE_MONITORS"); text && *text) {
    auto parsed = platform::shell::parse_monitors(text);
    if (parsed) o.monitors = std::move(parsed).value();
    else platform::log::warn("app_lib::gui", "KAVDRON_FAKE_MONITORS ignored: {}", parsed.error());
  }
  return o;
}

int run_program(platform::shell::gtk::GtkOptions options) {
  auto backend = std::make_shared<platform::shell::gtk::GtkBackend>(std::move(options));
  return app_lib::run(backend, config::context);
}

}  // namespace app_lib::gui
