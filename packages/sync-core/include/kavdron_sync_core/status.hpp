#pragma once
// The running shop's status as the page sees it, the engine's notifications to its host,
// and the keeper that decides when a changed status is reported.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_sync_core::status {

enum class Phase : std::uint8_t { Idle = 0, Bootstrapping = 1, Syncing = 2, Ready = 3, Offline = 4, Error = 5 };
enum class Readiness : std::uint8_t { None = 0, Core = 1, Catalog = 2, Full = 3 };

// "core", "catalog", "full" exactly; every other text is none.
Readiness parse_readiness(std::string_view text);

// The JSON texts ("idle", "none") and the names in log lines ("Idle", "None").
std::string_view text(Phase p);
std::string_view text(Readiness r);
std::string_view log_name(Phase p);
std::string_view log_name(Readiness r);

struct Status {
  std::string shop_id;
  Phase phase = Phase::Idle;
  Readiness readiness = Readiness::None;
  std::uint8_t progress = 0;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<std::uint64_t> started_at;
  std::int64_t pending = 0;
  std::int64_t conflicts = 0;
  std::optional<std::uint64_t> last_synced_at;
  std::optional<std::string> error;
  std::optional<std::string> error_message;
  std::optional<std::uint64_t> retry_at;
  std::optional<std::string> table;
  bool live = false;

  bool operator==(const Status&) const = default;

  // All fourteen keys, shopId first and live last; absent fields as null.
  nlohmann::ordered_json to_json() const;
};

// Whether a field the page acts on differs; progress, etaSeconds, startedAt,
// errorMessage and the shop are figures that may wait for the next report.
bool structurally_differs(const Status& a, const Status& b);

// The engine's notifications to its host. Called from any runtime thread, never under an
// engine lock; nothing comes back to the engine.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void status(const Status& s) = 0;
  virtual void changed(std::string_view shop, const std::vector<std::string>& tables) = 0;
  virtual void auth_needed() = 0;
  virtual void realtime(std::string_view shop, const std::vector<std::string>& messages) = 0;
};

inline constexpr std::chrono::milliseconds kReportThrottle{250};
inline constexpr std::chrono::milliseconds kFlushPeriod{120};

// Keeps one running shop's status and the names of the tables sync changed since the
// last flush.
class Emitter {
 public:
  // A fresh status for the shop; starts the changed-table flush on the runtime, which
  // holds the emitter only weakly and ends once the emitter is gone.
  static std::shared_ptr<Emitter> create(std::shared_ptr<EventSink> sink, std::string shop,
                                         platform::rt::Clocks clocks = platform::rt::system_clocks());

  Emitter(std::shared_ptr<EventSink> sink, std::string shop, platform::rt::Clocks clocks);
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // Applies `change` and reports the result unless nothing changed, or only figures
  // changed within kReportThrottle of the last report.
  void update(const std::function<void(Status&)>& change);

  // The changes the engine makes.
  void bootstrap_started();
  void bootstrap_progress(Readiness readiness, std::uint8_t progress, std::optional<std::uint64_t> eta_seconds,
                          std::optional<std::string> table);
  void bootstrap_finished();
  void outbox_counts(std::int64_t pending, std::int64_t conflicts);
  void set_live(bool live);

  // The activation's first values, set without a report: bootstrapping while nothing is
  // local, else syncing.
  void start_at(Readiness readiness);

  // Names sync changed; dropped while readiness is none.
  void changed(std::string table);
  void changed(const std::vector<std::string>& tables);
  // Kept whatever the readiness.
  void force_changed(const std::vector<std::string>& tables);

  Status snapshot() const;
  const std::shared_ptr<EventSink>& sink() const { return sink_; }
  const platform::rt::Clocks& clocks() const { return clocks_; }

  // Takes the pending names, ascending, with the shop; nothing when there are none.
  std::optional<std::pair<std::string, std::vector<std::string>>> take_changed();

 private:
  const std::shared_ptr<EventSink> sink_;
  const platform::rt::Clocks clocks_;

  mutable std::mutex mu_;
  Status current_;
  std::chrono::steady_clock::time_point last_emit_;
  std::set<std::string> pending_tables_;
  std::uint64_t reports_made_ = 0;  // numbers reports in the order their updates ran

  // Serialises sink calls so an older report never reaches the sink after a newer one.
  std::mutex deliver_mu_;
  std::uint64_t reports_delivered_ = 0;
};

// Every `period` (first tick at once): reports the emitter's pending names through the
// sink's changed. Ends at the first tick after the emitter is gone.
platform::rt::Task<void> flush_changed_loop(std::weak_ptr<Emitter> emitter,
                                            std::shared_ptr<const platform::rt::SteadyClock> clock,
                                            std::chrono::steady_clock::duration period = kFlushPeriod);

}  // namespace kavdron_sync_core::status
