#pragma once
// The running shop's actor: its state, its task, its commands and its work steps.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bootstrap/plan.hpp"
#include "kavdron_sync_core/actor/cmd.hpp"
#include "kavdron_sync_core/error.hpp"
#include "kavdron_sync_core/manager.hpp"
#include "kavdron_sync_core/status.hpp"
#include "kavdron_sync_core/types.hpp"
#include "platform/runtime/join_handle.hpp"

namespace kavdron_sync_core {

namespace bootstrap {

// The fetch of the next page, running beside the step that applies the current one. It
// ends with the download: a stopped shop leaves no request of its own behind.
struct Prefetch {
  std::string table;
  std::string cursor;
  platform::rt::AbortOnDrop<SyncResult<types::TablePage>> task;
};

// A running download or top-up.
struct Bootstrap {
  std::string shop_id;
  Plan plan;
  std::string cursor;  // empty: the current table's first page
  std::size_t index = 0;  // tables already finished
  std::uint64_t rows_done = 0;  // rows received over the plan
  std::uint64_t table_rows = 0;  // rows received for the current table
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point table_started;
  std::optional<Prefetch> prefetch;
};

}  // namespace bootstrap

namespace delta {

// A running catch-up.
struct Drain {
  std::string shop_id;
  std::string lsn;  // complete server transactions applied up to here
  std::int64_t after_id = 0;  // 0 while the first page is due
  std::uint64_t applied = 0;
  bool refresh = false;
};

}  // namespace delta

namespace actor {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kPushTick{15};
inline constexpr std::chrono::seconds kDrainPeriod{300};
inline constexpr std::chrono::seconds kIngestDrain{30};
inline constexpr std::chrono::seconds kPrunePeriod{86400};
inline constexpr std::chrono::seconds kInitRetry{2};
inline constexpr std::uint64_t kStaleMs = 1036800000;  // 12 days

struct Actor {
  explicit Actor(ActorStart start);
  Actor(Actor&&) = default;

  std::string shop_id;
  std::string last_token;  // the token the last step used; compared on a 401
  std::optional<bootstrap::Bootstrap> bootstrap;
  std::optional<delta::Drain> drain;
  Instant next_drain_at;
  Instant next_push_at;
  Instant next_prune_at;
  std::optional<Instant> retry_at;
  std::shared_ptr<SyncShared> shared;
  std::shared_ptr<status::Emitter> emitter;
  platform::rt::Receiver<Cmd> commands;
  platform::rt::WatchReceiver<bool> shutdown;
  platform::rt::Clocks clocks;
  std::uint32_t attempt = 0;
  bool bootstrap_pending = false;
  bool drain_pending = false;
  bool push_pending = true;
  bool topup_pending = false;
  status::Readiness readiness = status::Readiness::None;

  // A push that failed backs off by itself, so downloads and catch-ups go on meanwhile.
  std::optional<Instant> push_retry_at;
  std::uint32_t push_attempt = 0;

  Instant now() const { return clocks.steady->now(); }
  std::uint64_t now_ms() const;
  bool push_held(Instant at) const { return push_retry_at && at < *push_retry_at; }
};

// What a work step did: something, or nothing at all (which is no success either).
enum class Outcome { Done, Nothing };
enum class Step { None, Push, Bootstrap, Drain, Topup };

struct WorkResult {
  Step step = Step::None;
  SyncResult<Outcome> outcome = Outcome::Nothing;
};

platform::rt::Task<void> run(Actor actor);
platform::rt::Task<SyncResult<void>> init(Actor& a);
platform::rt::Task<void> main_loop(Actor& a);
void backoff(Actor& a, const SyncError& e, bool push);

platform::rt::Task<void> handle(Actor& a, Cmd cmd);
platform::rt::Task<SyncResult<void>> begin_resync(Actor& a);

platform::rt::Task<WorkResult> work(Actor& a);
platform::rt::Task<SyncResult<Outcome>> push_step(Actor& a);
platform::rt::Task<SyncResult<void>> bootstrap_step(Actor& a);
platform::rt::Task<SyncResult<void>> start_topup(Actor& a);
platform::rt::Task<SyncResult<void>> drain_step(Actor& a);

// A usable token for the step, copied into last_token.
platform::rt::Task<SyncResult<std::string>> step_token(Actor& a);

// "5s", "2.148s", "300s".
std::string delay_text(std::chrono::milliseconds d);
// The back-off delay of the `attempt`-th failure with `e`, jitter from `now_ms`.
std::chrono::milliseconds backoff_delay(const SyncError& e, std::uint32_t attempt, std::uint64_t now_ms);
// The code shown in the status: "auth", "offline", "decode", "db", "http_{}:{}".
std::string error_code(const SyncError& e);

}  // namespace actor
}  // namespace kavdron_sync_core

namespace kavdron_sync_core::bootstrap {
// The percentage (capped at 99) and the seconds left, over every plan table or the core ones only.
std::pair<std::uint8_t, std::optional<std::uint64_t>> progress(const Bootstrap& b, bool all_tables,
                                                              std::chrono::steady_clock::time_point now);
}  // namespace kavdron_sync_core::bootstrap

namespace kavdron_sync_core::actor {
// An optional "+" then decimal digits that fit 64 bits; anything else is nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text);
}  // namespace kavdron_sync_core::actor
