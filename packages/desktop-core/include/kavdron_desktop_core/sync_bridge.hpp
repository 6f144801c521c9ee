#pragma once
// The sync commands over the host's sync operations, and the sink that turns the engine's
// notifications into page events.
//
// Each command body takes the shared host and the page's arguments already decoded, in
// the order the page gives them, and answers the page's JSON value (key order kept) or
// its error text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavdron_sync_core/manager.hpp"
#include "kavdron_sync_core/status.hpp"
#include "kavdron_sync_core/types.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "kavdron_sync_host/sync.hpp"
#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_desktop_core::sync_bridge {

inline constexpr std::string_view kStatusEvent = "sync:status";
inline constexpr std::string_view kChangedEvent = "sync:changed";
inline constexpr std::string_view kAuthNeededEvent = "sync:auth-needed";
inline constexpr std::string_view kRealtimeEvent = "sync:realtime";

// {"shopId":…,"tables":[…]} and {"shopId":…,"messages":[…]}, in that key order.
nlohmann::ordered_json changed_payload(std::string_view shop, const std::vector<std::string>& tables);
nlohmann::ordered_json realtime_payload(std::string_view shop, const std::vector<std::string>& messages);

// Where page events go: the application's emit to every window (posted in order, never
// waiting for the page). Called from any runtime thread.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
};

// The engine's sink: every notification becomes one page event. A notification that
// cannot be delivered is dropped; the engine never hears of it.
class ShellSink final : public kavdron_sync_core::status::EventSink {
 public:
  explicit ShellSink(std::shared_ptr<PageEvents> events) : events_(std::move(events)) {}

  void status(const kavdron_sync_core::status::Status& s) override;
  void changed(std::string_view shop, const std::vector<std::string>& tables) override;
  void auth_needed() override;
  void realtime(std::string_view shop, const std::vector<std::string>& messages) override;

 private:
  template <class MakePayload>
  void deliver(std::string_view event, MakePayload make_payload) const noexcept;
  std::shared_ptr<PageEvents> events_;
};

using kavdron_sync_host::Host;
using Answer = platform::Result<nlohmann::ordered_json, std::string>;
using platform::rt::Task;

// null. `sink` receives the engine's notifications (a ShellSink over the application).
Task<Answer> sync_configure(std::shared_ptr<Host> host, kavdron_sync_host::SyncConfig config,
                            std::shared_ptr<kavdron_sync_core::status::EventSink> sink,
                            kavdron_sync_core::SyncEngineOptions options = {});
// null
Task<Answer> sync_set_auth(std::shared_ptr<Host> host, std::optional<std::string> access_token,
                           std::optional<std::uint64_t> expires_at);
// The shop's status object.
Task<Answer> sync_activate(std::shared_ptr<Host> host, std::string shop_id);
// The status object when the shop runs, else null.
Task<Answer> sync_status(std::shared_ptr<Host> host, std::string shop_id);
// null
Task<Answer> sync_catch_up(std::shared_ptr<Host> host, std::string shop_id);
Task<Answer> sync_resync(std::shared_ptr<Host> host, std::string shop_id);
Task<Answer> sync_kick(std::shared_ptr<Host> host, std::string shop_id);
Task<Answer> sync_ingest(std::shared_ptr<Host> host, std::string shop_id,
                         std::vector<kavdron_sync_core::types::SyncEvent> events);
// Array of conflict views, ascending by outbox id.
Task<Answer> sync_list_conflicts(std::shared_ptr<Host> host, std::string shop_id);
// null
Task<Answer> sync_resolve_conflict(std::shared_ptr<Host> host, std::string shop_id, std::int64_t id,
                                   bool keep_mine);
// null, also when sync is not configured.
Task<Answer> sync_deactivate(std::shared_ptr<Host> host);

}  // namespace kavdron_desktop_core::sync_bridge
