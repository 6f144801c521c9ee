/*
 * Holds one shop's sync status and reports changes to an event sink. Most setters edit the status
 * through update, which compares before and after, throttles minor changes and drops overtaken
 * reports; start_at writes directly and reports nothing. Changed table names take a separate path:
 * they gather in a set that flush_changed_loop empties on its ticks. mu_ guards the status and the
 * set, while deliver_mu_ guards delivery.
 */
#include <utility>

#include "kavdron_sync_core/auth.hpp"
#include "kavdron_sync_core/status.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_sync_core::status {

namespace {
constexpr std::string_view kTarget = "kavdron_sync_core::status";

void log_transition(const Status& before, const Status& after) {
  if (!platform::log::enabled(platform::log::Level::Info, kTarget)) return;
  std::string suffix = after.error_message ? ", " + *after.error_message : std::string();
  platform::log::info(kTarget, "sync[{}]: {}/{} \u2192 {}/{} ({}%{})", after.shop_id, log_name(before.phase),
                      log_name(before.readiness), log_name(after.phase), log_name(after.readiness),
                      static_cast<unsigned>(after.progress), suffix);
}
}  // namespace

std::shared_ptr<Emitter> Emitter::create(std::shared_ptr<EventSink> sink, std::string shop,
                                         platform::rt::Clocks clocks) {
  auto e = std::make_shared<Emitter>(std::move(sink), std::move(shop), clocks);
  // The loop receives a weak_ptr, so it does not keep the emitter alive and ends once the last
  // owner lets go.
  platform::rt::spawn_detached(flush_changed_loop(e, clocks.steady));
  return e;
}

Emitter::Emitter(std::shared_ptr<EventSink> sink, std::string shop, platform::rt::Clocks clocks)
    : sink_(std::move(sink)), clocks_(std::move(clocks)) {
  current_.shop_id = std::move(shop);
  // Set one throttle period back so that the first change is reported at once.
  last_emit_ = clocks_.steady->now() - kReportThrottle;
}

void Emitter::update(const std::function<void(Status&)>& change) {
  std::optional<Status> report;
  std::uint64_t number = 0;
  // A change that throws under the lock would leave a half-edited status: end instead.
  [&]() noexcept {
    std::lock_guard lock(mu_);
    Status before = current_;
    change(current_);
    if (current_.phase != before.phase || current_.readiness != before.readiness) log_transition(before, current_);
    if (current_ == before) return;
    auto now = clocks_.steady->now();
    // A throttled change stays in current_ and goes out with the next report that passes: if only
    // progress moves within kReportThrottle, nothing is sent, but a new table is reported at once.
    if (!structurally_differs(current_, before) && now - last_emit_ < kReportThrottle) return;
    last_emit_ = now;
    report.emplace(current_);
    number = ++reports_made_;
  }();
  if (!report) return;
  // Taken after mu_ is released, so a slow sink does not block snapshot. Numbers are given under
  // mu_: if report 5 is delivered first, report 4 finds 4 <= 5 and is dropped.
  std::lock_guard deliver(deliver_mu_);
  // A report overtaken by a newer one on another thread is stale: the page already has
  // what came after it.
  if (number <= reports_delivered_) return;
  reports_delivered_ = number;
  sink_->status(*report);
}

void Emitter::bootstrap_started() {
  auto at = auth::now_ms(*clocks_.wall);
  update([at](Status& s) { s.started_at = at; });
}

void Emitter::bootstrap_progress(Readiness readiness, std::uint8_t progress, std::optional<std::uint64_t> eta_seconds,
                                 std::optional<std::string> table) {
  update([&](Status& s) {
    s.readiness = readiness;
    s.phase = readiness == Readiness::None ? Phase::Bootstrapping : Phase::Syncing;
    s.progress = progress;
    s.eta_seconds = eta_seconds;
    s.table = table;
  });
}

// Leaves phase as it was; only readiness, progress, the estimate and the table change.
void Emitter::bootstrap_finished() {
  update([](Status& s) {
    s.readiness = Readiness::Full;
    s.progress = 100;
    s.eta_seconds.reset();
    s.table.reset();
  });
}

void Emitter::outbox_counts(std::int64_t pending, std::int64_t conflicts) {
  update([=](Status& s) {
    s.pending = pending;
    s.conflicts = conflicts;
  });
}

void Emitter::set_live(bool live) {
  update([=](Status& s) { s.live = live; });
}

void Emitter::start_at(Readiness readiness) {
  std::lock_guard lock(mu_);
  current_.readiness = readiness;
  current_.phase = readiness == Readiness::None ? Phase::Bootstrapping : Phase::Syncing;
}

void Emitter::changed(std::string table) {
  std::lock_guard lock(mu_);
  // While readiness is None, table changes are dropped, not saved for later; force_changed skips
  // this test.
  if (current_.readiness == Readiness::None) return;
  pending_tables_.insert(std::move(table));
}

void Emitter::changed(const std::vector<std::string>& tables) {
  std::lock_guard lock(mu_);
  if (current_.readiness == Readiness::None) return;
  pending_tables_.insert(tables.begin(), tables.end());
}

void Emitter::force_changed(const std::vector<std::string>& tables) {
  std::lock_guard lock(mu_);
  pending_tables_.insert(tables.begin(), tables.end());
}

Status Emitter::snapshot() const {
  std::lock_guard lock(mu_);
  return current_;
}

std::optional<std::pair<std::string, std::vector<std::string>>> Emitter::take_changed() {
  std::set<std::string> names;
  std::string shop;
  {
    std::lock_guard lock(mu_);
    if (pending_tables_.empty()) return std::nullopt;
    // Swapping empties the set under the lock, so a name added afterwards waits for the next tick.
    // The set yields each name once, in sorted order.
    names.swap(pending_tables_);
    shop = current_.shop_id;
  }
  return std::make_pair(std::move(shop), std::vector<std::string>(names.begin(), names.end()));
}

platform::rt::Task<void> flush_changed_loop(std::weak_ptr<Emitter> emitter,
                                            std::shared_ptr<const platform::rt::SteadyClock> clock,
                                            std::chrono::steady_clock::duration period) {
  auto next = clock->now();
  for (;;) {
    co_await clock->sleep_until(next);
    // Missed ticks are skipped rather than caught up.
    next = std::max(next + period, clock->now());
    // Locked anew on each tick and released before the next sleep, so the loop owns the emitter
    // only while delivering.
    auto held = emitter.lock();
    if (!held) co_return;
    if (auto batch = held->take_changed()) held->sink()->changed(batch->first, batch->second);
  }
}

}  // namespace kavdron_sync_core::status
