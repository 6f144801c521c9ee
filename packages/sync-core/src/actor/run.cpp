/*
 * Drives one shop from activation to stop. run repeats init until the database has been repaired
 * and read, then races main_loop against the shutdown signal. The loop alternates between handling
 * queued commands, marking work as due by its timers, and running one step at a time through work;
 * when nothing can run it sleeps until the nearest deadline or the next command. Each step's
 * result goes to succeeded or backoff, which keep separate counts for pushes and for everything
 * else but share the one error shown in the status.
 */
#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <charconv>
#include <limits>

#include "actor/actor.hpp"
#include "actor/readiness.hpp"
#include "kavdron_sync_core/apply/rows.hpp"
#include "meta.hpp"
#include "outbox/counts.hpp"
#include "platform/log/log.hpp"
#include "platform/sqlite/connection.hpp"
#include "pool_ops.hpp"
#include "sql_exec.hpp"

namespace kavdron_sync_core::actor {

using namespace boost::asio::experimental::awaitable_operators;
using platform::rt::Task;
using platform::sqlite::Connection;
using status::Phase;
using status::Readiness;
using status::Status;

namespace {

constexpr std::string_view kTarget = "kavdron_sync_core::actor";
constexpr std::string_view kWorkTarget = "kavdron_sync_core::actor::work";

// What init reads and repairs in one trip to the database.
struct Start {
  bool done = false;
  bool bootstrap_pending = false;
  Readiness readiness = Readiness::None;
  std::uint64_t last_synced_at = 0;
  outbox::Counts counts;
};

// Runs before the main loop, so this actor has no push in flight yet and rows still marked
// 'syncing' can go back to 'pending'.
SyncResult<Start> start_up(Connection& c, const std::string& shop, columns::Columns& columns, std::uint64_t now_ms) {
  Start s;
  auto reset = sql::exec(c,
                         "UPDATE sync_outbox SET status = 'pending', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
                         "WHERE shop_id = ? AND status = 'syncing'",
                         {shop});
  if (!reset) return platform::err(std::move(reset).error());
  // Only rows parked for this one reason are tried again; other failed rows keep their status.
  auto retried = sql::exec(c,
                           "UPDATE sync_outbox SET status = 'pending', issue_type = NULL, last_error = NULL, "
                           "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE shop_id = ? AND status = "
                           "'failed' AND issue_type = 'table_not_writable'",
                           {shop});
  if (!retried) return platform::err(std::move(retried).error());
  if (*retried > 0) {
    platform::log::info(kTarget, "sync[{}]: retrying {} rows parked as table_not_writable", shop, *retried);
  }
  // A failed replay is logged and start-up goes on, unlike the other database errors here, which
  // make init fail and be retried.
  if (auto replayed = apply::replay_rejects(c, columns); !replayed) {
    platform::log::warn(kTarget, "sync[{}]: replaying skipped rows failed \u2014 {}", shop, replayed.error().display());
  }
  auto done = meta::get(c, shop, "bootstrap_done");
  if (!done) return platform::err(std::move(done).error());
  s.done = *done && **done == "1";
  auto readiness = persisted_readiness(c, shop);
  if (!readiness) return platform::err(std::move(readiness).error());
  s.readiness = *readiness;
  auto synced = meta::get(c, shop, "last_synced_at");
  if (!synced) return platform::err(std::move(synced).error());
  // A value that is no number counts as 0, which means no known sync time: the age check is
  // skipped and the status shows none.
  if (*synced) s.last_synced_at = parse_decimal(**synced).value_or(0);
  auto resyncing = meta::get(c, shop, "resyncing");
  if (!resyncing) return platform::err(std::move(resyncing).error());
  bool stale = false;
  if (s.done && s.last_synced_at != 0) {
    // A wall clock that is behind the stored time gives age 0; the unsigned subtraction would
    // otherwise wrap to a huge age and force a download. At 13 days the age is 1123200000 ms, over
    // the limit of 1036800000; exactly 12 days is not yet stale.
    const std::uint64_t age = now_ms > s.last_synced_at ? now_ms - s.last_synced_at : 0;
    if (age > kStaleMs) {
      stale = true;
      if (auto set = meta::set(c, shop, "resyncing", "1"); !set) return platform::err(std::move(set).error());
    }
  }
  // The marker was read before the stale branch could write it, so staleness is tested separately.
  // Its mere presence counts, whatever its value.
  s.bootstrap_pending = !s.done || resyncing->has_value() || stale;
  auto counts = outbox::counts(c, shop);
  if (!counts) return platform::err(std::move(counts).error());
  s.counts = *counts;
  return s;
}

void show_success(Actor& a) {
  a.emitter->update([](Status& s) {
    s.error.reset();
    s.error_message.reset();
    s.retry_at.reset();
    // Only the two failure phases are replaced; a shop that is bootstrapping or ready keeps its
    // phase.
    if (s.phase == Phase::Offline || s.phase == Phase::Error) s.phase = Phase::Syncing;
  });
}

// Success clears its own track's back-off, but the shown error goes only when the other track has
// no failures either. A push that succeeds while a's general attempt count is 2 leaves the error
// visible.
void succeeded(Actor& a, bool push) {
  if (push) {
    a.push_attempt = 0;
    a.push_retry_at.reset();
    if (a.attempt == 0) show_success(a);
  } else {
    a.attempt = 0;
    a.retry_at.reset();
    if (a.push_attempt == 0) show_success(a);
  }
}

// Synced rows older than a week; the cut-off has the stored rows' ISO form.
Task<void> prune(Actor& a) {
  auto shop = a.shop_id;
  auto pruned = co_await on_pool<std::int64_t>(a.shared->pool, [&](Connection& c) {
    return sql::exec(c,
                     "DELETE FROM sync_outbox WHERE shop_id = ? AND status = 'synced' AND created_at < "
                     "strftime('%Y-%m-%dT%H:%M:%fZ','now', ?)",
                     {shop, std::string("-7 days")});
  });
  if (!pruned) platform::log::warn(kTarget, "sync[{}]: prune failed: {}", a.shop_id, pruned.error().display());
}

}  // namespace

Actor::Actor(ActorStart start)
    : shop_id(std::move(start.shop_id)),
      shared(std::move(start.shared)),
      emitter(std::move(start.emitter)),
      commands(std::move(start.commands)),
      shutdown(std::move(start.shutdown)),
      clocks(std::move(start.clocks)) {
  // Read through the member, as start's clocks have been moved from by now. Pruning is due at
  // once, and push_pending starts out true, so the first push does not wait for its 15-second
  // tick.
  const auto at = now();
  next_drain_at = at + kDrainPeriod;
  next_push_at = at + kPushTick;
  next_prune_at = at;
}

std::uint64_t Actor::now_ms() const { return auth::now_ms(*clocks.wall); }

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is no digit, so the end is checked as well: "+42"
  // gives 42, while "+", "12a", "-1" and 18446744073709551616 give nothing.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string delay_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  // The padding to three digits keeps the place value: 2050 ms leaves 50, written "050" and
  // trimmed to "05", giving "2.05s" instead of "2.5s".
  auto frac = fmt::format("{:03}", ms % 1000);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return fmt::format("{}.{}s", ms / 1000, frac);
}

// Missing tokens and 401 wait a fixed 5 seconds, and other 4xx answers 5 minutes. The rest, with
// 408 and 429 among them, double per attempt.
std::chrono::milliseconds backoff_delay(const SyncError& e, std::uint32_t attempt, std::uint64_t now_ms) {
  using std::chrono::milliseconds;
  if (e.is<SyncError::NoToken>()) return milliseconds(5000);
  if (const auto* h = e.get<SyncError::Http>()) {
    if (h->status == 401) return milliseconds(5000);
    if (h->status >= 400 && h->status <= 499 && h->status != 408 && h->status != 429) return milliseconds(300000);
  }
  // The exponent stops at 6 and the base at 60 seconds: attempt 1 gives 2, attempt 5 gives 32,
  // attempt 6 gives 64 cut to 60. Capping the exponent also keeps the shift within the type's
  // width for any count.
  const std::uint64_t base = std::min<std::uint64_t>(std::uint64_t{1} << std::min<std::uint32_t>(attempt, 6), 60);
  // Jitter adds up to 30 percent of the base. With base 2 it lies between 0 and 600 ms, so a
  // remainder of 148 makes the delay 2148 ms.
  const std::uint64_t jitter = now_ms % (base * 300 + 1);
  return milliseconds(static_cast<std::int64_t>(base * 1000 + jitter));
}

std::string error_code(const SyncError& e) {
  if (e.is<SyncError::NoToken>()) return "auth";
  if (e.is<SyncError::Transport>()) return "offline";
  if (e.is<SyncError::Decode>()) return "decode";
  if (const auto* h = e.get<SyncError::Http>()) return fmt::format("http_{}:{}", h->status, h->code);
  // Whatever matches none of the kinds above is reported as a database error.
  return "db";
}

void backoff(Actor& a, const SyncError& e, bool push) {
  auto& count = push ? a.push_attempt : a.attempt;
  // Stops at the maximum instead of wrapping to 0, which would bring back short delays.
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
  // The status gets its retry time in wall-clock milliseconds, while the actor's own deadline runs
  // on the steady clock and is unaffected by clock changes.
  const auto wall = a.now_ms();
  const auto delay = backoff_delay(e, count, wall);
  const auto* http = e.get<SyncError::Http>();
  // Names the token the failed step used, recorded by step_token.
  if (http && http->status == 401) a.shared->auth.invalidate(a.last_token);
  // The deadline is fixed before anyone can read the line, so it counts from the failure.
  (push ? a.push_retry_at : a.retry_at) = a.now() + delay;
  platform::log::warn(kWorkTarget, "sync[{}]: {} \u2014 retry in {} (attempt {})", a.shop_id, e.display(),
                      delay_text(delay), count);
  // A missing or refused token sets the error but leaves the phase as it was.
  const bool keeps_phase = e.is<SyncError::NoToken>() || (http && http->status == 401);
  const auto phase = e.is<SyncError::Transport>() ? Phase::Offline : Phase::Error;
  a.emitter->update([&](Status& s) {
    s.retry_at = wall + static_cast<std::uint64_t>(delay.count());
    s.error = error_code(e);
    s.error_message = e.display();
    if (!keeps_phase) s.phase = phase;
  });
}

Task<SyncResult<std::string>> step_token(Actor& a) {
  auto get = a.shared->auth.get(a.emitter->sink());
  auto token = co_await std::move(get);
  // Recorded only on success, so a failed fetch keeps the previous token here.
  if (token) a.last_token = *token;
  co_return token;
}

Task<SyncResult<void>> init(Actor& a) {
  auto shared = a.shared;
  auto shop = a.shop_id;
  const auto now_ms = a.now_ms();
  auto started = co_await on_pool<Start>(
      shared->pool, [&](Connection& c) { return start_up(c, shop, *shared->columns, now_ms); });
  if (!started) co_return platform::err(std::move(started).error());
  a.readiness = started->readiness;
  a.bootstrap_pending = started->bootstrap_pending;
  // Catch-up and top-up are both queued for a shop whose download is complete; otherwise the
  // pending download comes first.
  a.drain_pending = a.topup_pending = started->done && !a.bootstrap_pending;
  platform::log::info(kTarget, "sync[{}]: activated \u2014 readiness {}, {}", a.shop_id, status::text(a.readiness),
                      a.bootstrap_pending ? "downloading" : "catching up");
  const auto s = *started;
  a.emitter->update([&](Status& st) {
    st.readiness = s.readiness;
    st.pending = s.counts.pending;
    st.conflicts = s.counts.conflicts;
    st.last_synced_at = s.last_synced_at != 0 ? std::optional<std::uint64_t>(s.last_synced_at) : std::nullopt;
    // Follows the readiness already reached, not the pending work: a stale shop with stored
    // readiness shows as syncing while it downloads again.
    st.phase = s.readiness != Readiness::None ? Phase::Syncing : Phase::Bootstrapping;
  });
  co_return SyncResult<void>{};
}

// Runs at most one step, so the loop can look at commands and timers in between. A due push goes
// first, then the download, the catch-up and the top-up. A push held by its back-off is passed
// over and does not block the others.
Task<WorkResult> work(Actor& a) {
  if (a.push_pending && !a.push_held(a.now())) {
    auto step = push_step(a);
    auto r = co_await std::move(step);
    co_return WorkResult{Step::Push, std::move(r)};
  }
  Step which = Step::None;
  std::optional<Task<SyncResult<void>>> job;
  if (a.bootstrap_pending) {
    which = Step::Bootstrap;
    job.emplace(bootstrap_step(a));
  } else if (a.drain_pending) {
    which = Step::Drain;
    job.emplace(drain_step(a));
  } else if (a.topup_pending) {
    which = Step::Topup;
    job.emplace(start_topup(a));
  } else {
    co_return WorkResult{};
  }
  auto r = co_await std::move(*job);
  if (!r) co_return WorkResult{which, platform::err(std::move(r).error())};
  // These steps return no outcome of their own, so finishing without an error counts as done; only
  // a push can report Nothing.
  co_return WorkResult{which, Outcome::Done};
}

Task<void> main_loop(Actor& a) {
  for (;;) {
    // The queue is emptied before each step is chosen, so a resync or kick sent during the last
    // step already counts.
    while (auto cmd = a.commands.try_recv()) {
      auto handled = handle(a, std::move(*cmd));
      co_await std::move(handled);
    }
    auto now = a.now();
    if (now >= a.next_drain_at && !a.bootstrap_pending) a.drain_pending = true;
    if (now >= a.next_push_at) {
      a.push_pending = true;
      a.next_push_at = now + kPushTick;
    }
    if (now >= a.next_prune_at) {
      // Moved on before the prune runs, so a failed one waits a day instead of being retried on
      // each pass.
      a.next_prune_at = now + kPrunePeriod;
      auto pruned = prune(a);
      co_await std::move(pruned);
      // Pruning may have taken a while, and the back-off checks below need the current time.
      now = a.now();
    }
    // The general back-off holds back every step, pushes included, whereas a push back-off holds
    // back pushes alone.
    const bool backing_off = a.retry_at && now < *a.retry_at;
    const bool runnable =
        (a.push_pending && !a.push_held(now)) || a.bootstrap_pending || a.drain_pending || a.topup_pending;
    if (!backing_off && runnable) {
      auto step = work(a);
      auto w = co_await std::move(step);
      // A step that ended because the shop stopped (its request cancelled) is not recorded.
      auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
      if (!w.outcome) {
        backoff(a, w.outcome.error(), w.step == Step::Push);
      } else if (*w.outcome == Outcome::Done) {
        succeeded(a, w.step == Step::Push);
      }
      continue;
    }
    // A push held by its back-off still counts as pending, so the phase does not turn to ready
    // while one waits.
    const bool idle = !a.push_pending && !a.bootstrap_pending && !a.drain_pending && !a.topup_pending;
    if (!backing_off && idle) {
      const auto readiness = a.readiness;
      a.emitter->update([readiness](Status& s) {
        if (readiness != Readiness::None && !s.error) s.phase = Phase::Ready;
      });
    }
    // Only deadlines still ahead count: one already past would end every wait at once.
    auto deadline = a.next_push_at;
    if (a.next_drain_at > now) deadline = std::min(deadline, a.next_drain_at);
    if (backing_off) deadline = std::min(deadline, *a.retry_at);
    // Without this a held push could sleep past its retry time until some other timer fired.
    if (a.push_pending && a.push_held(now)) deadline = std::min(deadline, *a.push_retry_at);
    auto sleep = a.clocks.steady->sleep_until(deadline);
    auto next = a.commands.recv();
    auto race = std::move(next) || std::move(sleep);
    auto first = co_await std::move(race);
    if (first.index() == 0) {
      auto& cmd = std::get<0>(first);
      // An empty command means the queue will deliver no more, so the loop ends.
      if (!cmd) co_return;
      auto handled = handle(a, std::move(*cmd));
      co_await std::move(handled);
    }
  }
}

// Takes the actor by value: init, main_loop and the steps hold references to it, and this
// coroutine's frame keeps it alive until they end.
Task<void> run(Actor a) {
  auto stop = a.shutdown;
  for (;;) {
    auto started = init(a);
    auto ok = co_await std::move(started);
    if (ok) break;
    const auto retry_at = a.now() + kInitRetry;
    platform::log::error(kTarget, "sync[{}]: init failed: {}", a.shop_id, ok.error().display());
    auto sleep = a.clocks.steady->sleep_until(retry_at);
    auto changed = stop.changed();
    auto race = std::move(sleep) || std::move(changed);
    auto first = co_await std::move(race);
    // Stopping during the retry wait ends the task without ever entering the main loop.
    if (first.index() == 1) co_return;
  }
  {
    auto loop = main_loop(a);
    auto changed = stop.changed();
    // If the signal wins, the loop is cancelled, which it notices after its current step; it can
    // also end by itself when the queue closes.
    auto race = std::move(loop) || std::move(changed);
    co_await std::move(race);
  }
  platform::log::info(kTarget, "sync[{}]: stopped", a.shop_id);
}

}  // namespace kavdron_sync_core::actor

namespace kavdron_sync_core {
platform::rt::Task<void> run_actor(ActorStart start) { return actor::run(actor::Actor(std::move(start))); }
}  // namespace kavdron_sync_core
