/*
 * Builds the GTK shell's options from the fixed configuration, then starts the application on that
 * backend. program_options comes first and run_program takes its result, adding what depends on
 * the process: environment settings and command-line arguments.
 */
#include "app/src/gui/program.hpp"

#include <memory>

#include "app/src/config/context.hpp"
#include "app/src/config/environment.hpp"
#include "app/src/config/identity.hpp"
#include "app/src/config/security.hpp"
#include "app/src/config/settings.hpp"
#include "app/src/config/window_icon.hpp"
#include "app/src/lib/run.hpp"

namespace app_lib::gui {

platform::shell::gtk::GtkOptions program_options(const platform::shell::gtk::EmbeddedAssets& assets) {
  platform::shell::gtk::GtkOptions o;
  o.app_scheme = std::string(config::settings::kAppScheme);
  o.bridge = {std::string(config::settings::kBridgeObject), std::string(config::settings::kBridgeChannel)};
  o.nonce_markers = {std::string(config::settings::kScriptNonceMarker),
                     std::string(config::settings::kStyleNonceMarker)};
#ifdef KAVDRON_DEV_URL
  o.dev_url = config::build_settings().dev_url;
  (void)assets;
#else
  // Only the address is kept, so the assets must outlive the options and the backend made from
  // them.
  o.assets = &assets;
#endif
  o.content_security_policy = config::content_security_policy();
  auto icon = config::window_icon();
  o.default_icon = {icon.rgba, icon.width, icon.height};
  return o;
}

int run_program(platform::shell::gtk::GtkOptions options, std::vector<std::string> args) {
  auto settings = config::read_settings(config::process_environment());
  // Set before settings is moved into run below.
  settings.args = std::move(args);
  // As in the headless shell: a fake monitor list stands in for the desktop's.
  if (!settings.fake_monitors.empty()) options.monitors = settings.fake_monitors;
  // The options are moved away here, so changes such as the monitor list have to come before this
  // line.
  auto backend = std::make_shared<platform::shell::gtk::GtkBackend>(std::move(options));
  return app_lib::run(backend, std::move(settings), config::context);
}

}  // namespace app_lib::gui
