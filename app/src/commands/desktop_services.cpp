/*
 * Turns the results of the desktop services into command replies: each function starts one service
 * call, passes its error on as a failure and wraps its value as JSON. Starting the sign-in
 * listener answers at once with the port, while the sign-in callback arrives later as an event.
 * The other three are coroutines that answer when their service call has finished.
 */
#include "app/src/commands/desktop_services.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "kavdron_desktop_core/commands/network.hpp"
#include "kavdron_desktop_core/commands/oauth.hpp"
#include "kavdron_desktop_core/commands/sync_fetch.hpp"
#include "kavdron_desktop_core/commands/userlocation.hpp"

namespace app_lib::commands::desktop_services {

namespace body = kavdron_desktop_core::commands;
using platform::shell::fail;
using platform::shell::JsonText;
using platform::shell::ok;

platform::shell::CommandResult start_oauth_server(Settings settings, platform::shell::App app) {
  auto port = body::oauth::start_listener(settings->sign_in,
                                          [app](std::string_view event, std::string_view payload) {
                                            // The lambda holds its own copy of app, since it can
                                            // be called after start_oauth_server has returned. The
                                            // payload is sent as one JSON string, not parsed.
                                            app.emit(event, JsonText::string(payload));
                                          });
  if (!port) return fail(port.error());
  return ok(nlohmann::json(*port));
}

Answer sync_fetch_page(std::string url, std::optional<std::string> token) {
  auto work = body::sync_fetch::fetch_page(body::sync_fetch::http_client(), std::move(url), std::move(token));
  auto page = co_await std::move(work);
  // The page gets the whole fetch error as text, made by to_text, where the other commands pass
  // their error on unchanged.
  if (!page) co_return fail(body::sync_fetch::to_text(page.error()));
  co_return ok(JsonText(page.value()));
}

Answer test_download_speed(Settings settings) {
  auto work = body::network::download_speed(settings->speed_test_url);
  auto r = co_await std::move(work);
  if (!r) co_return fail(r.error());
  co_return ok(JsonText(body::network::to_json(*r)));
}

Answer reverse_geocode(Settings settings, double lat, double lng) {
  auto work = body::userlocation::reverse_geocode(std::move(settings), lat, lng);
  auto address = co_await std::move(work);
  if (!address) co_return fail(address.error());
  // An address is plain text, so it goes through JsonText::string to become a JSON string.
  co_return ok(JsonText::string(*address));
}

}  // namespace app_lib::commands::desktop_services
