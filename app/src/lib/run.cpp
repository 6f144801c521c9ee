/*
 * Wires up the desktop application and runs it. One builder takes the plugins, the media URI
 * scheme, the shared state, the handlers and the setup hook, and is then given a context adjusted
 * from the startup settings. Building yields the app, whose event loop supplies the exit code.
 * State that registers twice or a build that fails ends the process through platform::fatal, so
 * callers never receive a half-started application.
 */
#include "app/src/lib/run.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/src/commands/customer_display.hpp"
#include "app/src/commands/media.hpp"
#include "app/src/config/settings.hpp"
#include "app/src/lib/dispatch.hpp"
#include "platform/core/fatal.hpp"
#include "app/src/lib/setup.hpp"
#include "app/src/lib/sql_preload.hpp"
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

// Linux only: /proc/self/exe is a link to the running executable. The error_code overload reports
// a failed read without throwing, and the caller then gets an empty path.
std::filesystem::path program_file() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// The program's own data, which no page may remove, rename or truncate.
std::vector<std::string> kept_data() {
  std::vector<std::string> kept = {"$APPDATA/users", "$APPDATA/active_user"};
  // SQLite in WAL mode keeps -wal and -shm files beside the database, and recent commits may exist
  // in the -wal file alone, so each database is listed with both. Three databases times three
  // suffixes plus the two entries above make eleven paths.
  for (auto db : {"$APPDATA/guest.db", "$APPDATA/media_cache.db", "$APPCONFIG/kavdron.db"})
    for (auto suffix : {"", "-wal", "-shm"}) kept.push_back(std::string(db) + suffix);
  return kept;
}

int run(std::shared_ptr<platform::shell::Backend> backend, const config::StartupSettings& settings,
        const context::Builder& build_context) {
  platform::shell::Builder builder(std::move(backend));

  builder.plugin(plugins::updater({settings.update_program}))
      .plugin(plugins::named("store"))
      .plugin(plugins::deep_link({settings.args, program_file(), settings.desktop.pdf.search_path}))
      .plugin(plugins::shell({settings.desktop.pdf.opener, settings.desktop.pdf.search_path}))
      .plugin(sql_preload::plugin())
      .plugin(plugins::opener({settings.desktop.pdf.opener, settings.desktop.pdf.search_path}))
      .plugin(plugins::fs({kept_data()}))
      .plugin(plugins::log(log_settings()));
  builder.register_uri_scheme(std::string(config::settings::kMediaScheme), &commands::media::serve);
  // A second launch changes nothing in the running instance.
  builder.plugin(plugins::single_instance(std::string(config::settings::kSingleInstanceName),
                                          [](std::vector<std::string>, std::string) {}));

  // A copy, so the shared state does not depend on the caller's settings object staying alive.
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
  builder.invoke_handler_off_ui([](platform::shell::Invoke& inv) { return dispatch::dispatch_off_ui(inv); });
  builder.setup(setup::hook);

  auto context = context::build_on_own_thread(build_context);
  context.environment = settings.folders;
  context.resource_dir = settings.resource_dir;
  // Both overrides must precede build(), which takes the context by move. An unset value leaves
  // what build_context supplied; a set endpoint replaces the whole list with one entry.
  if (settings.update_endpoint) context.plugins["updater"]["endpoints"] = {*settings.update_endpoint};
  if (settings.update_pubkey) context.plugins["updater"]["pubkey"] = *settings.update_pubkey;
  auto app = builder.build(std::move(context));
  if (!app) platform::fatal(fmt::format("error while running the application: {}", app.error().display()));
  return platform::shell::run(*app);
}

}  // namespace app_lib
