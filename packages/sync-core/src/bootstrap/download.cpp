/*
 * Downloads a shop's tables page by page into SQLite and can resume after a restart.
 * bootstrap_step loads or makes a plan, then fetches and writes at most one page per call, raises
 * readiness as tiers complete, and runs finish when the plan is through. The rows of a page and
 * its cursor or done mark commit together, so the stored position matches the stored rows.
 * start_topup sets up a plan for tables not yet synced, and the same steps then work through it.
 * The state shared between calls is a.bootstrap, which holds the plan, index, cursor and prefetch.
 */
#include <algorithm>
#include <limits>
#include <set>

#include "actor/actor.hpp"
#include "kavdron_sync_core/apply/rows.hpp"
#include "meta.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/transaction.hpp"
#include "pool_ops.hpp"

namespace kavdron_sync_core::bootstrap {

using actor::Actor;
using platform::rt::Task;
using platform::sqlite::Connection;
using platform::sqlite::Transaction;
using status::Readiness;

namespace {

constexpr std::string_view kTarget = "kavdron_sync_core::bootstrap";

std::string cursor_key(std::string_view table) { return "bs_cursor:" + std::string(table); }
std::string done_key(std::string_view table) { return "bs_done:" + std::string(table); }

// Reads the stored JSON array of table names. A missing, unparsable or partly non-text value gives
// an empty set, not an error; a top-up then excludes nothing and plans the offered tables as if
// none were synced.
SyncResult<std::set<std::string>> synced_tables(Connection& c, const std::string& shop) {
  auto stored = meta::get(c, shop, "synced_tables");
  if (!stored) return platform::err(std::move(stored).error());
  std::set<std::string> names;
  if (!*stored) return names;
  auto parsed = nlohmann::json::parse(**stored, nullptr, false);
  if (!parsed.is_array()) return names;
  for (const auto& n : parsed) {
    if (!n.is_string()) return std::set<std::string>{};
    names.insert(n.get<std::string>());
  }
  return names;
}

std::optional<Plan> decode_plan(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto plan = platform::json::from_str<Plan>(*text);
  if (!plan) return std::nullopt;
  return std::move(plan).value();
}

// Offered tables that exist here, in tier order; none for a top-up with nothing new.
Task<SyncResult<std::optional<Plan>>> new_plan(Actor& a, std::string token,
                                                std::optional<std::set<std::string>> exclude) {
  auto shared = a.shared;
  auto shop = a.shop_id;
  auto info_call = shared->api.info(token, shop);
  auto info = co_await std::move(info_call);
  if (!info) co_return platform::err(std::move(info).error());
  const bool topup = exclude.has_value();
  auto made = co_await on_pool<std::optional<Plan>>(shared->pool, [&](Connection& c) -> SyncResult<std::optional<Plan>> {
    Plan plan;
    plan.lsn = info->current_lsn;
    plan.topup = topup;
    for (const auto& t : info->tables) {
      if (exclude && exclude->contains(t.name)) continue;
      auto cols = shared->columns->get(c, t.name);
      if (!cols) return platform::err(std::move(cols).error());
      if (!*cols) continue;
      plan.tables.push_back(PlanTable{t.name, shared->tiers.tier(t.name), t.row_count});
    }
    // Readiness starts with the core tier. If the plan has no core table, its tables are all made
    // core, so the shop is not reported ready until the whole plan is done.
    if (!topup && std::none_of(plan.tables.begin(), plan.tables.end(),
                               [](const PlanTable& t) { return t.tier == tiers::Tier::Core; })) {
      platform::log::warn(kTarget, "sync: no core tables configured \u2014 whole shop blocks first sync");
      for (auto& t : plan.tables) t.tier = tiers::Tier::Core;
    }
    if (topup && plan.tables.empty()) return std::optional<Plan>{};
    // bootstrap_step reads readiness off the tier of the next table, which works only while tiers
    // come in ascending order. The stable sort keeps the offered order within a tier.
    std::stable_sort(plan.tables.begin(), plan.tables.end(),
                     [](const PlanTable& x, const PlanTable& y) { return x.tier < y.tier; });
    std::uint64_t rows = 0;
    std::string names;
    for (const auto& t : plan.tables) {
      rows += t.rows.value_or(0);
      if (!names.empty()) names += ", ";
      names += t.name;
    }
    platform::log::info(kTarget, "sync[{}]: {} plan \u2014 {} tables, ~{} rows: {}", shop, topup ? "top-up" : "download",
                        plan.tables.size(), rows, names);
    // Clearing the old keys and storing the plan and its start time commit as one, so a crash
    // can't pair a new plan with an old start time.
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return platform::err(db_error(tx.error()));
    if (auto r = meta::clear_bootstrap(c, shop); !r) return platform::err(std::move(r).error());
    if (auto r = meta::set(c, shop, "bs_plan", plan.to_text()); !r) return platform::err(std::move(r).error());
    if (auto r = meta::set(c, shop, "bs_started_at", std::to_string(a.now_ms())); !r) {
      return platform::err(std::move(r).error());
    }
    if (auto done = tx->commit(); !done) return platform::err(db_error(done.error()));
    return std::optional<Plan>(std::move(plan));
  });
  co_return made;
}

// Rebuilds the in-memory position from the stored marks. It relies on tables being finished in
// plan order: for a plan of a, b, c with "bs_done:a" stored, the walk stops at index 1 and takes
// the cursor from "bs_cursor:b".
SyncResult<Bootstrap> open(Connection& c, Plan plan, const std::string& shop, std::chrono::steady_clock::time_point now) {
  Bootstrap b;
  b.shop_id = shop;
  b.plan = std::move(plan);
  b.started = b.table_started = now;
  while (b.index < b.plan.tables.size()) {
    auto done = meta::get(c, shop, done_key(b.plan.tables[b.index].name));
    if (!done) return platform::err(std::move(done).error());
    if (!*done) break;
    ++b.index;
  }
  if (b.index < b.plan.tables.size()) {
    auto cursor = meta::get(c, shop, cursor_key(b.plan.tables[b.index].name));
    if (!cursor) return platform::err(std::move(cursor).error());
    if (*cursor) b.cursor = std::move(**cursor);
  }
  return b;
}

Task<SyncResult<Bootstrap>> open_on_pool(Actor& a, Plan plan) {
  auto shop = a.shop_id;
  const auto now = a.now();
  co_return co_await on_pool<Bootstrap>(a.shared->pool,
                                        [&](Connection& c) { return open(c, std::move(plan), shop, now); });
}

// Resumes the stored plan if its start time is readable and less than kStaleMs old; otherwise
// new_plan replaces it.
Task<SyncResult<Bootstrap>> load_or_start(Actor& a, std::string token) {
  auto shop = a.shop_id;
  struct Stored {
    std::uint64_t started_at = 0;
    std::optional<Plan> plan;
  };
  auto stored = co_await on_pool<Stored>(a.shared->pool, [&](Connection& c) -> SyncResult<Stored> {
    Stored s;
    auto started = meta::get(c, shop, "bs_started_at");
    if (!started) return platform::err(std::move(started).error());
    if (*started) s.started_at = actor::parse_decimal(**started).value_or(0);
    auto plan = meta::get(c, shop, "bs_plan");
    if (!plan) return platform::err(std::move(plan).error());
    s.plan = decode_plan(*plan);
    return s;
  });
  if (!stored) co_return platform::err(std::move(stored).error());
  const auto now_ms = a.now_ms();
  if (stored->plan && stored->started_at != 0) {
    // A start time ahead of the clock gives age 0 instead of wrapping round, so a clock set back
    // keeps the plan.
    const std::uint64_t age = now_ms > stored->started_at ? now_ms - stored->started_at : 0;
    if (age < actor::kStaleMs) {
      platform::log::info(kTarget, "sync[{}]: resuming download plan ({} tables)", shop, stored->plan->tables.size());
      auto opened = open_on_pool(a, std::move(*stored->plan));
      co_return co_await std::move(opened);
    }
  }
  auto making = new_plan(a, std::move(token), std::nullopt);
  auto plan = co_await std::move(making);
  if (!plan) co_return platform::err(std::move(plan).error());
  // The inner optional holds a value here, because new_plan returns no plan only when it is given
  // an exclude set.
  auto opened = open_on_pool(a, std::move(**plan));
  co_return co_await std::move(opened);
}

// Takes its arguments by value because step spawns it as a prefetch, which can run on after the
// calling frame is gone.
Task<SyncResult<types::TablePage>> fetch_page(std::shared_ptr<SyncShared> shared, std::string token, std::string shop,
                                              std::string table, std::string cursor) {
  auto call = shared->api.table(std::move(token), std::move(shop), std::move(table), std::move(cursor));
  co_return co_await std::move(call);
}

// The page at the current cursor: the prefetch's when it fetched exactly that one.
Task<SyncResult<types::TablePage>> take_page(Actor& a, const std::string& token, const std::string& table) {
  auto& b = *a.bootstrap;
  auto prefetch = std::exchange(b.prefetch, std::nullopt);
  if (prefetch && prefetch->table == table && prefetch->cursor == b.cursor) {
    auto joined = prefetch->task.join();
    auto page = co_await std::move(joined);
    if (!page) co_return platform::err(SyncError::transport("page prefetch ended without a result"));
    co_return std::move(*page);
  }
  // A mismatch can arise when the write that followed the prefetch failed: the cursor then still
  // names the old page, which is fetched again.
  if (prefetch) prefetch->task.abort();
  auto fetched = fetch_page(a.shared, token, a.shop_id, table, b.cursor);
  co_return co_await std::move(fetched);
}

// One page of the current table; true when the table is finished.
Task<SyncResult<bool>> step(Actor& a, std::string token) {
  auto shared = a.shared;
  auto& b = *a.bootstrap;
  const auto table = b.plan.tables[b.index].name;
  auto cols = co_await columns::get(shared->columns, shared->pool, table);
  if (!cols) co_return platform::err(std::move(cols).error());
  types::TablePage page;
  // A table with no local columns is not fetched. Its page stays empty, which reads as finished
  // below, so it gets a done mark and the plan moves on; a 404 takes the same path.
  if (*cols) {
    auto taking = take_page(a, token, table);
    auto got = co_await std::move(taking);
    if (!got) {
      const auto* http = got.error().get<SyncError::Http>();
      if (!http || http->status != 404) co_return platform::err(std::move(got).error());
      platform::log::warn(kTarget, "sync[{}]: {} no longer offered (404), skipping", a.shop_id, table);
    } else {
      page = std::move(got).value();
    }
  }
  // has_more without a cursor also ends the table, since an empty cursor would ask for the first
  // page again.
  const bool finished = !page.has_more || page.next_cursor.empty();
  if (!finished) {
    // The next page is requested before this one is written, so network and database work overlap.
    // take_page picks it up on the next step if table and cursor match.
    auto task = platform::rt::spawn(fetch_page(shared, token, a.shop_id, table, page.next_cursor)).abort_on_drop();
    b.prefetch = Prefetch{table, page.next_cursor, std::move(task)};
  }
  auto shop = a.shop_id;
  auto written = co_await on_pool<void>(shared->pool, [&](Connection& c) -> SyncResult<void> {
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return platform::err(db_error(tx.error()));
    if (*cols) {
      if (auto n = apply::upsert_rows(c, table, page.rows, **cols); !n) return platform::err(std::move(n).error());
    }
    if (finished) {
      if (auto r = meta::set(c, shop, done_key(table), "1"); !r) return r;
      if (auto r = meta::remove(c, shop, cursor_key(table)); !r) return r;
    } else if (auto r = meta::set(c, shop, cursor_key(table), page.next_cursor); !r) {
      return r;
    }
    if (auto done = tx->commit(); !done) return platform::err(db_error(done.error()));
    return {};
  });
  if (!written) co_return platform::err(std::move(written).error());
  // Counters, index and cursor move only after the commit, so a failed write leaves the step ready
  // to repeat.
  b.rows_done += page.rows.size();
  b.table_rows += page.rows.size();
  if (finished) {
    const auto& pt = b.plan.tables[b.index];
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(a.now() - b.table_started).count();
    platform::log::info(kTarget, "sync[{}]: \u2713 {} \u2014 {} rows{} in {}ms ({}/{})", a.shop_id, table, b.table_rows,
                        pt.rows ? fmt::format(" of ~{}", *pt.rows) : std::string(), ms, b.index + 1,
                        b.plan.tables.size());
    ++b.index;
    b.cursor.clear();
    b.table_rows = 0;
    b.table_started = a.now();
  } else {
    platform::log::debug(kTarget, "sync[{}]: {} page \u2014 {} rows ({} so far)", a.shop_id, table, page.rows.size(),
                         b.table_rows);
    b.cursor = page.next_cursor;
  }
  co_return finished;
}

// Completes the plan in one transaction: the synced list, the removal of the bootstrap keys and,
// for a full download, readiness and LSNs take effect together. A restart therefore sees the plan
// either still open or fully done.
Task<SyncResult<void>> finish(Actor& a) {
  auto& b = *a.bootstrap;
  auto shop = a.shop_id;
  const auto plan = b.plan;
  auto written = co_await on_pool<void>(a.shared->pool, [&](Connection& c) -> SyncResult<void> {
    std::set<std::string> synced;
    if (plan.topup) {
      auto stored = synced_tables(c, shop);
      if (!stored) return platform::err(std::move(stored).error());
      synced = std::move(*stored);
    }
    for (const auto& t : plan.tables) synced.insert(t.name);
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return platform::err(db_error(tx.error()));
    // For a full download, last_lsn gets the position read before the first page was fetched, so
    // the drain that follows also covers changes made during the download. A top-up leaves
    // last_lsn alone.
    if (!plan.topup) {
      for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"bootstrap_done", "1"},
                                {"bootstrap_lsn", plan.lsn},
                                {"last_lsn", plan.lsn},
                                {"readiness", "full"}}) {
        if (auto r = meta::set(c, shop, key, value); !r) return r;
      }
      if (auto r = meta::remove(c, shop, "resyncing"); !r) return r;
    }
    nlohmann::json names = nlohmann::json::array();
    for (const auto& n : synced) names.push_back(n);
    if (auto r = meta::set(c, shop, "synced_tables", names.dump()); !r) return r;
    if (auto r = meta::clear_bootstrap(c, shop); !r) return r;
    if (auto done = tx->commit(); !done) return platform::err(db_error(done.error()));
    return {};
  });
  if (!written) co_return written;
  const auto secs = std::chrono::duration<double>(a.now() - b.started).count();
  platform::log::info(kTarget, "sync[{}]: {} complete \u2014 {} rows in {:.1f}s", shop,
                      plan.topup ? "top-up" : "download", b.rows_done, secs);
  co_return SyncResult<void>{};
}

}  // namespace

// Returns a percentage and an estimate of the seconds left, weighting tables by announced rows.
// Take two tables of 100 and 300 rows, the first done and 149 rows of the second written, within
// 10 seconds: done is 249 of 400, giving 62 percent, and the remaining 151 rows at 24.9 rows per
// second give 6 seconds. With all_tables false, tiers past core are left out.
std::pair<std::uint8_t, std::optional<std::uint64_t>> progress(const Bootstrap& b, bool all_tables,
                                                              std::chrono::steady_clock::time_point now) {
  std::uint64_t total = 0, done = 0;
  for (std::size_t i = 0; i < b.plan.tables.size(); ++i) {
    const auto& t = b.plan.tables[i];
    if (!all_tables && t.tier != tiers::Tier::Core) continue;
    // Unknown or zero counts weigh 1, so such a table still moves the percentage when it finishes.
    const std::uint64_t weight = t.rows ? std::max<std::uint64_t>(*t.rows, 1) : 1;
    total += weight;
    // The announced count may be too low, so the table in progress stops one row short of its
    // weight; it counts in full once index has passed it.
    if (i < b.index) done += weight;
    else if (i == b.index && t.rows) done += std::min<std::uint64_t>(*t.rows > 0 ? *t.rows - 1 : 0, b.table_rows);
  }
  if (total == 0) return {100, std::nullopt};
  // bootstrap_step calls this before finish has committed, so 100 is held back even when the last
  // table is done.
  const auto pct = static_cast<std::uint8_t>(std::min<std::uint64_t>(done * 100 / total, 99));
  const double elapsed = std::chrono::duration<double>(now - b.started).count();
  if (b.rows_done == 0 || elapsed <= 1.0) return {pct, std::nullopt};
  const double rate = static_cast<double>(b.rows_done) / elapsed;
  const double left = static_cast<double>(total > done ? total - done : 0) / rate;
  if (!(left > 0)) return {pct, 0};
  // Converting a double beyond the integer's range is undefined behaviour, so the limit is tested
  // before the cast.
  if (left >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return {pct, std::numeric_limits<std::uint64_t>::max()};
  }
  return {pct, static_cast<std::uint64_t>(left)};
}

}  // namespace kavdron_sync_core::bootstrap

namespace kavdron_sync_core::actor {

using platform::rt::Task;
using platform::sqlite::Connection;
using status::Readiness;

Task<SyncResult<void>> bootstrap_step(Actor& a) {
  auto token = step_token(a);
  auto t = co_await std::move(token);
  if (!t) co_return platform::err(std::move(t).error());
  if (!a.bootstrap) {
    auto loading = bootstrap::load_or_start(a, *t);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return platform::err(std::move(loaded).error());
    a.emitter->update([ms = a.now_ms()](status::Status& s) { s.started_at = ms; });
    a.bootstrap = std::move(loaded).value();
  }
  auto& b = *a.bootstrap;
  if (b.index < b.plan.tables.size()) {
    auto stepping = bootstrap::step(a, *t);
    auto finished = co_await std::move(stepping);
    if (!finished) co_return platform::err(std::move(finished).error());
    // step has already advanced index, so the finished table is the one before it.
    if (*finished) a.emitter->changed(b.plan.tables[b.index - 1].name);
  }
  const bool all_done = b.index >= b.plan.tables.size();
  // The plan is sorted by tier, so the tier number of the next table tells how many tiers are
  // behind it. If it is 1, level is 1, stored as "core", and tables_up_to is asked for tier 0.
  // With the plan done, level 3 asks for tier 2.
  const auto level = all_done ? 3 : static_cast<int>(b.plan.tables[b.index].tier);
  if (level > static_cast<int>(a.readiness)) {
    static constexpr std::string_view kNames[] = {"none", "core", "catalog", "full"};
    // The stored value is written before a.readiness changes, so a failed write is tried again on
    // the next call.
    auto write = meta::set(a.shared->pool, a.shop_id, "readiness", std::string(kNames[level]));
    auto stored = co_await std::move(write);
    if (!stored) co_return stored;
    a.readiness = static_cast<Readiness>(level);
    a.emitter->force_changed(b.plan.tables_up_to(static_cast<tiers::Tier>(level - 1 > 2 ? 2 : level - 1)));
  }
  // Until core is ready the progress covers core tables alone; after that it covers the whole
  // plan, so the percentage can drop at that point.
  const auto [pct, eta] = bootstrap::progress(b, a.readiness != Readiness::None, a.now());
  std::optional<std::string> table;
  if (!all_done) table = b.plan.tables[b.index].name;
  a.emitter->bootstrap_progress(a.readiness, pct, eta, table);
  if (all_done) {
    auto finishing = bootstrap::finish(a);
    auto finished = co_await std::move(finishing);
    if (!finished) co_return finished;
    // b refers into a.bootstrap, so topup is copied out before the reset.
    const bool topup = b.plan.topup;
    a.bootstrap.reset();
    a.bootstrap_pending = false;
    a.readiness = Readiness::Full;
    a.drain.reset();
    a.drain_pending = true;
    // A full download is followed by a check for more tables; a finished top-up is not, which ends
    // the chain.
    a.topup_pending = !topup;
    a.emitter->bootstrap_finished();
  }
  co_return SyncResult<void>{};
}

Task<SyncResult<void>> start_topup(Actor& a) {
  auto token = step_token(a);
  auto t = co_await std::move(token);
  if (!t) co_return platform::err(std::move(t).error());
  auto shop = a.shop_id;
  struct Stored {
    std::optional<bootstrap::Plan> plan;
    std::set<std::string> synced;
  };
  auto stored = co_await on_pool<Stored>(a.shared->pool, [&](Connection& c) -> SyncResult<Stored> {
    Stored s;
    auto plan = meta::get(c, shop, "bs_plan");
    if (!plan) return platform::err(std::move(plan).error());
    s.plan = bootstrap::decode_plan(*plan);
    // A stored full plan is not a top-up to resume, so it is dropped here and the synced names are
    // loaded to build a new one.
    if (s.plan && !s.plan->topup) s.plan.reset();
    if (!s.plan) {
      auto synced = bootstrap::synced_tables(c, shop);
      if (!synced) return platform::err(std::move(synced).error());
      s.synced = std::move(*synced);
    }
    return s;
  });
  if (!stored) co_return platform::err(std::move(stored).error());
  std::optional<bootstrap::Plan> plan;
  if (stored->plan) {
    platform::log::info("kavdron_sync_core::bootstrap", "sync[{}]: resuming top-up ({} tables)", shop,
                        stored->plan->tables.size());
    plan = std::move(stored->plan);
  } else {
    auto making = bootstrap::new_plan(a, *t, std::move(stored->synced));
    auto made = co_await std::move(making);
    if (!made) co_return platform::err(std::move(made).error());
    if (!*made) {
      a.topup_pending = false;
      co_return SyncResult<void>{};
    }
    plan = std::move(*made);
  }
  auto opening = bootstrap::open_on_pool(a, std::move(*plan));
  auto opened = co_await std::move(opening);
  if (!opened) co_return platform::err(std::move(opened).error());
  a.emitter->update([ms = a.now_ms()](status::Status& s) { s.started_at = ms; });
  // With a.bootstrap filled, bootstrap_step skips load_or_start and goes straight to the first
  // unfinished table.
  a.bootstrap = std::move(opened).value();
  a.bootstrap_pending = true;
  a.topup_pending = false;
  co_return SyncResult<void>{};
}

}  // namespace kavdron_sync_core::actor
