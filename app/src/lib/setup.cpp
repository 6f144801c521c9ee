#include "app/src/lib/setup.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/src/commands/media.hpp"
#include "platform/core/fatal.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace app_lib::setup {

namespace {

constexpr std::string_view kMediaTarget = "kavdron_desktop_core::media";

// Waits on the UI thread while the runtime opens the host.
platform::Result<void, std::string> open_host(const platform::shell::App& app, const std::filesystem::path& data) {
  auto host = platform::rt::block_on(kavdron_sync_host::Host::open(data));
  if (!host) return platform::err(std::move(host).error());
  if (!app.manage(std::move(host).value())) platform::fatal("the local database host registered twice");
  return {};
}

}  // namespace

void setup(const platform::shell::App& app) {
  auto cache = app.cache_dir();
  auto data = app.data_dir();
  if (!cache || !data) {
    platform::log::error(kMediaTarget, "kavdron-media: no cache/data dir; media cache disabled");
  } else if (auto opened = commands::media::open(app, *cache, *data); !opened) {
    platform::log::error(kMediaTarget, "kavdron-media: failed to open cache: {}; media cache disabled", opened.error());
  }

  auto dir = app.data_dir();
  if (!dir) platform::fatal(fmt::format("Failed to resolve data dir: {:?}", dir.error().display()));
  if (auto host = open_host(app, *dir); !host) platform::fatal(fmt::format("Failed to open app DB: {:?}", host.error()));
}

platform::Result<void, platform::shell::Error> hook(const platform::shell::App& app) {
  // The deep-link plugin's run-time scheme registration answers "unsupported"
  // for an application whose scheme the configuration declares; its answer is
  // ignored, so there is nothing to do for it here.
  setup(app);
  return {};
}

}  // namespace app_lib::setup
