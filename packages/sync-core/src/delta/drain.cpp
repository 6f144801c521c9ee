/*
 * Brings a shop up to date by fetching pages of changes and applying them. drain_step handles one
 * page per call: it opens a Drain from the stored last_lsn, lets step fetch and apply_page write,
 * and keeps a.drain for the next call until the last page. Events and the resume position commit
 * in one transaction, so a failed page leaves both untouched.
 */
#include <map>
#include <set>

#include "actor/actor.hpp"
#include "apply/batched.hpp"
#include "kavdron_sync_core/apply/rows.hpp"
#include "lsn.hpp"
#include "meta.hpp"
#include "platform/log/log.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/transaction.hpp"
#include "pool_ops.hpp"

namespace kavdron_sync_core::delta {

using platform::rt::Task;
using platform::sqlite::Connection;

namespace {

constexpr std::string_view kTarget = "kavdron_sync_core::delta";

struct Applied {
  std::vector<std::string> changed;
  std::uint64_t applied = 0;
  bool refresh = false;
  std::string lsn;
};

// Writes one page with its resume position in one transaction.
SyncResult<Applied> apply_page(Connection& c, columns::Columns& columns, const Drain& d, const types::DeltaPage& page,
                               bool last, std::uint64_t now_ms) {
  auto writer = apply::EventWriter::describe(c, columns, page.events);
  if (!writer) return platform::err(std::move(writer).error());
  auto tx = platform::sqlite::Transaction::begin_immediate(c);
  if (!tx) return platform::err(db_error(tx.error()));
  Applied out;
  out.lsn = d.lsn;
  std::set<std::string> changed;
  std::vector<std::string> lsns;
  for (const auto& e : page.events) {
    if (!e.lsn.empty()) lsns.push_back(e.lsn);
    // A REFRESH is not written as a row; it is remembered, and drain_step starts a resync once the
    // last page is applied.
    if (e.event == "REFRESH") {
      out.refresh = true;
      continue;
    }
    auto wrote = writer->write(c, e);
    if (!wrote) return platform::err(std::move(wrote).error());
    if (*wrote) {
      changed.insert(e.table);
      ++out.applied;
    }
  }
  auto resume = lsn::safe_resume_point(d.lsn, lsns, last);
  // The position moves only forward: a resume point equal to or behind d.lsn leaves last_lsn and
  // out.lsn as they were.
  if (resume != d.lsn && lsn::cmp_str(resume, d.lsn) == std::strong_ordering::greater) {
    if (auto r = meta::set(c, d.shop_id, "last_lsn", resume); !r) return platform::err(std::move(r).error());
    out.lsn = resume;
  }
  // last_synced_at records having caught up, so the pages in between don't touch it.
  if (last) {
    if (auto r = meta::set(c, d.shop_id, "last_synced_at", std::to_string(now_ms)); !r) {
      return platform::err(std::move(r).error());
    }
  }
  if (auto done = tx->commit(); !done) return platform::err(db_error(done.error()));
  out.changed.assign(changed.begin(), changed.end());
  return out;
}

struct Stepped {
  std::vector<std::string> changed;
  bool done = false;
};

Task<SyncResult<Stepped>> step(actor::Actor& a, std::string token) {
  auto shared = a.shared;
  auto& d = *a.drain;
  api::Query q{{"limit", "500"}};
  // The first page is addressed by LSN, later ones by the id the server returned: after a
  // next_after_id of 700, the query has limit=500 and after_id=700.
  if (d.after_id <= 0) q.emplace_back("from_lsn", d.lsn);
  else q.emplace_back("after_id", std::to_string(d.after_id));
  auto request = shared->api.delta(std::move(token), a.shop_id, std::move(q));
  auto page = co_await std::move(request);
  if (!page) co_return platform::err(std::move(page).error());
  // has_more without a positive id counts as the end, since the next request would fall back to
  // from_lsn.
  const bool more = page->has_more && page->next_after_id > 0;
  const auto now_ms = a.now_ms();
  auto applied = co_await on_pool<Applied>(
      shared->pool, [&](Connection& c) { return apply_page(c, *shared->columns, d, *page, !more, now_ms); });
  if (!applied) co_return platform::err(std::move(applied).error());
  // The drain's state changes only after the page is committed, so a failed page is asked for
  // again with the same query.
  d.applied += applied->applied;
  d.refresh = d.refresh || applied->refresh;
  d.lsn = applied->lsn;
  d.after_id = more ? page->next_after_id : 0;
  if (!more && d.applied > 0) {
    platform::log::info(kTarget, "sync[{}]: caught up \u2014 {} changes applied, at {}", a.shop_id, d.applied, d.lsn);
  }
  co_return Stepped{std::move(applied->changed), !more};
}

}  // namespace
}  // namespace kavdron_sync_core::delta

namespace kavdron_sync_core::actor {

using platform::rt::Task;

Task<SyncResult<void>> drain_step(Actor& a) {
  if (!a.drain) {
    auto stored = co_await meta::get(a.shared->pool, a.shop_id, "last_lsn");
    if (!stored) co_return platform::err(std::move(stored).error());
    // Without a stored position there is nothing to continue from, so the shop is handed to the
    // bootstrap.
    if (!*stored || (*stored)->empty()) {
      a.drain_pending = false;
      a.bootstrap_pending = true;
      co_return SyncResult<void>{};
    }
    a.drain = delta::Drain{a.shop_id, **stored, 0, 0, false};
  }
  auto token = step_token(a);
  auto t = co_await std::move(token);
  if (!t) co_return platform::err(std::move(t).error());
  auto stepping = delta::step(a, *t);
  auto stepped = co_await std::move(stepping);
  if (!stepped) co_return platform::err(std::move(stepped).error());
  if (!stepped->changed.empty()) a.emitter->changed(stepped->changed);
  if (!stepped->done) {
    a.emitter->update([](status::Status& s) { s.phase = status::Phase::Syncing; });
    co_return SyncResult<void>{};
  }
  // Copied out before the reset destroys the drain. The flag gathers REFRESH events from the whole
  // drain, not just its last page.
  const bool refresh = a.drain->refresh;
  a.drain.reset();
  a.drain_pending = false;
  a.next_drain_at = a.now() + kDrainPeriod;
  a.emitter->update([ms = a.now_ms()](status::Status& s) { s.last_synced_at = ms; });
  if (refresh) {
    auto resync = begin_resync(a);
    co_return co_await std::move(resync);
  }
  co_return SyncResult<void>{};
}

}  // namespace kavdron_sync_core::actor
