#pragma once
// The desktop services' commands: sign-in listener, sync page fetch, speed test
// and reverse geocoding, answered in the page's terms.
#include <memory>
#include <optional>
#include <string>

#include "kavdron_desktop_core/settings.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::commands::desktop_services {

using Answer = platform::rt::Task<platform::shell::CommandResult>;

using Settings = std::shared_ptr<kavdron_desktop_core::Settings>;  // the shared state "settings"

// The port number; the callback goes to every window as the event "oauth-callback".
platform::shell::CommandResult start_oauth_server(Settings settings, platform::shell::App app);
// The fetched JSON value; the error value is the FetchError's JSON text.
Answer sync_fetch_page(std::string url, std::optional<std::string> token);
// {"mbps":…,"bytes_downloaded":…,"duration_ms":…}
Answer test_download_speed(Settings settings);
// The address text.
Answer reverse_geocode(Settings settings, double lat, double lng);

}  // namespace app_lib::commands::desktop_services
