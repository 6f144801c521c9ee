/*
 * Reads a shop's readiness for start_up, looking up the second key only when the first gives
 * nothing; a failed read is returned as an error, so it cannot pass for None.
 */
#include "actor/readiness.hpp"

#include "meta.hpp"

namespace kavdron_sync_core::actor {

using platform::err;
using status::Readiness;

SyncResult<Readiness> persisted_readiness(platform::sqlite::Connection& db, std::string_view shop) {
  auto stored = meta::get(db, shop, "readiness");
  if (!stored) return err(std::move(stored).error());
  if (*stored && !(*stored)->empty()) return status::parse_readiness(**stored);
  auto done = meta::get(db, shop, "bootstrap_done");
  if (!done) return err(std::move(done).error());
  return (*done && **done == "1") ? Readiness::Full : Readiness::None;
}

}  // namespace kavdron_sync_core::actor
