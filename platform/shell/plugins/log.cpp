/*
 * Turns LogSettings into the log plugin: the settings as JSON in the plugin record, and a start
 * hook that fills a log::Config from its own copy of them. log::init is the last step, so a log
 * folder that cannot be found or created fails the build before the logger is configured.
 */
#include <system_error>

#include "platform/shell/app.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace platform::shell::plugins {

Plugin log(LogSettings settings) {
  nlohmann::ordered_json shown = {{"level", std::string(log::level_name(settings.global))},
                                  {"infoTargets", settings.info_targets},
                                  {"stdout", settings.to_stdout},
                                  {"logDir", settings.to_log_dir},
                                  {"maxFileBytes", settings.max_file_bytes}};
  auto start = [settings](const App& app) -> Result<void, Error> {
    log::Config config;
    config.global = settings.global;
    config.info_targets = settings.info_targets;
    config.to_stdout = settings.to_stdout;
    config.max_file_bytes = settings.max_file_bytes;
    // Without a log folder, config.file keeps its default. A folder that already exists is no
    // error here.
    if (settings.to_log_dir) {
      auto dir = app.log_dir();
      if (!dir) return err(dir.error());
      std::error_code ec;
      std::filesystem::create_directories(*dir, ec);
      if (ec) return err(Error{"cannot create the log folder " + dir->string() + ": " + ec.message()});
      config.file = *dir / (app.context().product_name + ".log");
    }
    log::init(config);
    return {};
  };
  return Plugin{"log", std::move(shown), std::move(start)};
}

}  // namespace platform::shell::plugins
