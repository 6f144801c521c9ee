/*
 * Declares the sync commands, which take the shared Host by value and return a task that ends in a
 * CommandResult. Holding their own reference to the Host keeps it alive while the bridge works.
 * Most of them act on one shop, named by shop_id.
 */
#pragma once
// The sync commands in the page's terms; the engine's notifications become page events
// to every window.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavdron_sync_core/types.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "kavdron_sync_host/sync.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::commands::sync {

using Answer = platform::rt::Task<platform::shell::CommandResult>;
using Host = std::shared_ptr<kavdron_sync_host::Host>;

// The one command here that needs the App, because the event path to the windows is built from it.
Answer sync_configure(Host host, kavdron_sync_host::SyncConfig config, platform::shell::App app);
Answer sync_set_auth(Host host, std::optional<std::string> access_token, std::optional<std::uint64_t> expires_at);
Answer sync_activate(Host host, std::string shop_id);
// Takes no shop, unlike sync_activate.
Answer sync_deactivate(Host host);
Answer sync_status(Host host, std::string shop_id);
Answer sync_ingest(Host host, std::string shop_id, std::vector<kavdron_sync_core::types::SyncEvent> events);
Answer sync_catch_up(Host host, std::string shop_id);
Answer sync_resync(Host host, std::string shop_id);
Answer sync_kick(Host host, std::string shop_id);
Answer sync_list_conflicts(Host host, std::string shop_id);
Answer sync_resolve_conflict(Host host, std::string shop_id, std::int64_t id, bool keep_mine);

}  // namespace app_lib::commands::sync
