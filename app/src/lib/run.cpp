#include "app/src/lib/run.hpp"

#include <fmt/format.h>

#include "app/src/commands/customer_display.hpp"
#include "app/src/commands/media.hpp"
#include "app/src/config/settings.hpp"
#include "app/src/lib/dispatch.hpp"
#include "platform/core/fatal.hpp"
#include "app/src/lib/setup.hpp"
#include "kavdron_print_core/ble.hpp"
#include "platform/shell/builder.hpp"

namespace app_lib {

namespace plugins = platform::shell::plugins;

platform::shell::plugins::LogSettings log_settings() {
  plugins::LogSettings s;
  s.global = platform::log::Level::Warn;
  s.info_targets = {"kavdron_sync_core", "kavdron_sync_host", "kavdron_desktop_core", "app_lib"};
  s.to_stdout = true;
  s.to_log_dir = true;
  s.max_file_bytes = 40000;
  return s;
}

int run(std::shared_ptr<platform::shell::Backend> backend, const config::StartupSettings& settings,
        const context::Builder& build_context) {
  platform::shell::Builder builder(std::move(backend));

  builder.plugin(plugins::named("updater"))
      .plugin(plugins::named("store"))
      .plugin(plugins::named("deep-link"))
      .plugin(plugins::named("shell"))
      .plugin(plugins::named("sql"))
      .plugin(plugins::named("opener"))
      .plugin(plugins::named("fs"))
      .plugin(plugins::log(log_settings()));
  builder.register_uri_scheme(std::string(config::settings::kMediaScheme), &commands::media::serve);
  // A second launch changes nothing in the running instance.
  builder.plugin(plugins::single_instance(std::string(config::settings::kSingleInstanceName),
                                          [](std::vector<std::string>, std::string) {}));

  if (!builder.manage(std::make_shared<kavdron_desktop_core::Settings>(settings.desktop)))
    platform::fatal("the desktop settings registered twice");

  // One adapter and one job lock for the whole process; nothing connects before first use.
  if (!builder.manage(std::make_shared<kavdron_print_core::ble::Bluetooth>(
          kavdron_print_core::ble::bluez(settings.desktop.bluetooth_bus))))
    platform::fatal("the Bluetooth LE printing state registered twice");
  if (!builder.manage(std::make_shared<commands::customer_display::CustomerDisplayState>()))
    platform::fatal("CustomerDisplayState registered twice");
  builder.on_window_event(commands::customer_display::close_with_main);
  builder.invoke_handler([](platform::shell::Invoke& inv) { return dispatch::dispatch(inv); });
  builder.setup(setup::hook);

  auto context = context::build_on_own_thread(build_context);
  context.environment = settings.folders;
  context.resource_dir = settings.resource_dir;
  auto app = builder.build(std::move(context));
  if (!app) platform::fatal(fmt::format("error while running the application: {}", app.error().display()));
  return platform::shell::run(*app);
}

}  // namespace app_lib
