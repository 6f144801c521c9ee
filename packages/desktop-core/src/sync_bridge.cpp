/*
 * Joins the sync engine to the page in both directions. Each sync_ function awaits the Host method
 * of the same name and turns the result into an Answer, which is JSON or an error text. The other
 * way, ShellSink's callbacks build a payload and send it as a named event through deliver. The
 * functions take the host as a shared pointer by value, which keeps it alive while the coroutine
 * is suspended.
 */
#include "kavdron_desktop_core/sync_bridge.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace kavdron_desktop_core::sync_bridge {

namespace {
// Insertion order is kept, so shopId comes first: shop "s1", key "tables" and items "a" and "b"
// give {"shopId":"s1","tables":["a","b"]}. An empty list is written as [], not left out.
nlohmann::ordered_json shop_and_list(std::string_view shop, std::string_view key,
                                     const std::vector<std::string>& items) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["shopId"] = shop;
  j[std::string(key)] = items;
  return j;
}

// Success without a value becomes JSON null; a failure keeps its text.
Answer null_or(const platform::Result<void, std::string>& r) {
  if (!r) return platform::err(r.error());
  return nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json changed_payload(std::string_view shop, const std::vector<std::string>& tables) {
  return shop_and_list(shop, "tables", tables);
}

nlohmann::ordered_json realtime_payload(std::string_view shop, const std::vector<std::string>& messages) {
  return shop_and_list(shop, "messages", messages);
}

// Takes a callable rather than a finished payload so that building it happens inside the try. An
// exception thrown while building is then swallowed like one from emit, where it would otherwise
// escape a noexcept function and end the process.
template <class MakePayload>
void ShellSink::deliver(std::string_view event, MakePayload make_payload) const noexcept {
  try {
    events_->emit(event, make_payload());
  } catch (...) {
    // Undeliverable: the engine carries on as if the page had heard it.
  }
}

void ShellSink::status(const kavdron_sync_core::status::Status& s) {
  // Capturing by reference is fine in these callbacks, because deliver runs the callable before it
  // returns.
  deliver(kStatusEvent, [&] { return s.to_json(); });
}

void ShellSink::changed(std::string_view shop, const std::vector<std::string>& tables) {
  deliver(kChangedEvent, [&] { return changed_payload(shop, tables); });
}

void ShellSink::auth_needed() {
  // The event itself is the message, so the payload is null.
  deliver(kAuthNeededEvent, [] { return nlohmann::ordered_json(nullptr); });
}

void ShellSink::realtime(std::string_view shop, const std::vector<std::string>& messages) {
  deliver(kRealtimeEvent, [&] { return realtime_payload(shop, messages); });
}

Task<Answer> sync_configure(std::shared_ptr<Host> host, kavdron_sync_host::SyncConfig config,
                            std::shared_ptr<kavdron_sync_core::status::EventSink> sink,
                            kavdron_sync_core::SyncEngineOptions options) {
  co_return null_or(co_await host->sync_configure(std::move(config), std::move(sink), std::move(options)));
}

Task<Answer> sync_set_auth(std::shared_ptr<Host> host, std::optional<std::string> access_token,
                           std::optional<std::uint64_t> expires_at) {
  co_return null_or(co_await host->sync_set_auth(std::move(access_token), expires_at));
}

Task<Answer> sync_activate(std::shared_ptr<Host> host, std::string shop_id) {
  auto s = co_await host->sync_activate(std::move(shop_id));
  // Unlike the calls that go through null_or, a success here carries a status, which is returned
  // as JSON.
  if (!s) co_return platform::err(s.error());
  co_return s->to_json();
}

Task<Answer> sync_status(std::shared_ptr<Host> host, std::string shop_id) {
  auto s = co_await host->sync_status(std::move(shop_id));
  if (!s) co_return platform::err(s.error());
  // The result has two layers: a failed call was answered above, and a call that succeeded without
  // a status for the shop answers null.
  if (!*s) co_return nlohmann::ordered_json(nullptr);
  co_return (*s)->to_json();
}

Task<Answer> sync_catch_up(std::shared_ptr<Host> host, std::string shop_id) {
  co_return null_or(co_await host->sync_catch_up(std::move(shop_id)));
}

Task<Answer> sync_resync(std::shared_ptr<Host> host, std::string shop_id) {
  co_return null_or(co_await host->sync_resync(std::move(shop_id)));
}

Task<Answer> sync_kick(std::shared_ptr<Host> host, std::string shop_id) {
  co_return null_or(co_await host->sync_kick(std::move(shop_id)));
}

Task<Answer> sync_ingest(std::shared_ptr<Host> host, std::string shop_id,
                         std::vector<kavdron_sync_core::types::SyncEvent> events) {
  co_return null_or(co_await host->sync_ingest(std::move(shop_id), std::move(events)));
}

Task<Answer> sync_list_conflicts(std::shared_ptr<Host> host, std::string shop_id) {
  auto views = co_await host->sync_list_conflicts(std::move(shop_id));
  if (!views) co_return platform::err(views.error());
  co_return kavdron_sync_core::conflicts::views_json(*views);
}

Task<Answer> sync_resolve_conflict(std::shared_ptr<Host> host, std::string shop_id, std::int64_t id,
                                   bool keep_mine) {
  co_return null_or(co_await host->sync_resolve_conflict(std::move(shop_id), id, keep_mine));
}

Task<Answer> sync_deactivate(std::shared_ptr<Host> host) {
  co_await host->sync_deactivate();
  // No failure is reported from this call; it answers null once the host has finished.
  co_return nlohmann::ordered_json(nullptr);
}

}  // namespace kavdron_desktop_core::sync_bridge
