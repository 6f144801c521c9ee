/*
 * Hands the page's sync requests to the sync bridge and turns its answers into command replies.
 * The commands are plain functions, not coroutines: each calls its bridge counterpart straight
 * away, moves its strings and handles in, and gives the resulting task to reply, which awaits it.
 * Events travel the other way, from the sink that sync_configure builds, through AppEvents, to the
 * application.
 */
#include "app/src/commands/sync.hpp"

#include <utility>

#include "kavdron_desktop_core/sync_bridge.hpp"

namespace app_lib::commands::sync {

namespace bridge = kavdron_desktop_core::sync_bridge;
using platform::shell::JsonText;

namespace {

// Events go to every window through the application's ordered queue.
class AppEvents final : public bridge::PageEvents {
 public:
  explicit AppEvents(platform::shell::App app) : app_(std::move(app)) {}
  void emit(std::string_view event, nlohmann::ordered_json payload) override { app_.emit(event, JsonText(payload)); }

 private:
  platform::shell::App app_;
};

// The bodies' answer as the page's reply.
Answer reply(platform::rt::Task<bridge::Answer> work) {
  // The task is a parameter, so it lives in this coroutine's frame for the whole await. An error
  // is passed on as the bridge gave it, while a value is converted to JSON first.
  auto answer = co_await std::move(work);
  if (!answer) co_return platform::shell::fail(answer.error());
  co_return platform::shell::ok(JsonText(*answer));
}

}  // namespace

Answer sync_configure(Host host, kavdron_sync_host::SyncConfig config, platform::shell::App app) {
  // Each call builds a new sink with its own AppEvents. Both are shared pointers, so they can
  // outlive this function, which returns as soon as it has the task.
  auto sink = std::make_shared<bridge::ShellSink>(std::make_shared<AppEvents>(std::move(app)));
  return reply(bridge::sync_configure(std::move(host), std::move(config), std::move(sink)));
}

Answer sync_set_auth(Host host, std::optional<std::string> access_token, std::optional<std::uint64_t> expires_at) {
  // Token and expiry are optional independently of each other; a missing one reaches the bridge as
  // nullopt.
  return reply(bridge::sync_set_auth(std::move(host), std::move(access_token), expires_at));
}

Answer sync_activate(Host host, std::string shop_id) { return reply(bridge::sync_activate(std::move(host), std::move(shop_id))); }
Answer sync_deactivate(Host host) { return reply(bridge::sync_deactivate(std::move(host))); }
Answer sync_status(Host host, std::string shop_id) { return reply(bridge::sync_status(std::move(host), std::move(shop_id))); }

Answer sync_ingest(Host host, std::string shop_id, std::vector<kavdron_sync_core::types::SyncEvent> events) {
  return reply(bridge::sync_ingest(std::move(host), std::move(shop_id), std::move(events)));
}

Answer sync_catch_up(Host host, std::string shop_id) { return reply(bridge::sync_catch_up(std::move(host), std::move(shop_id))); }
Answer sync_resync(Host host, std::string shop_id) { return reply(bridge::sync_resync(std::move(host), std::move(shop_id))); }
Answer sync_kick(Host host, std::string shop_id) { return reply(bridge::sync_kick(std::move(host), std::move(shop_id))); }

Answer sync_list_conflicts(Host host, std::string shop_id) {
  return reply(bridge::sync_list_conflicts(std::move(host), std::move(shop_id)));
}

Answer sync_resolve_conflict(Host host, std::string shop_id, std::int64_t id, bool keep_mine) {
  return reply(bridge::sync_resolve_conflict(std::move(host), std::move(shop_id), id, keep_mine));
}

}  // namespace app_lib::commands::sync
