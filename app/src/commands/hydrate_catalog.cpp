#include "app/src/commands/hydrate_catalog.hpp"

#include "app/src/db/schema.hpp"
#include "app/src/db/seed.hpp"
#include "platform/runtime/mutex.hpp"

namespace app_lib::commands::hydrate_catalog {

using platform::err;
using platform::Result;

namespace {
// Overlapping calls would both find no lock row and race to load; the loser would answer
// a constraint error although the catalogue is fine. One load at a time instead.
platform::rt::AsyncMutex& load_lock() {
  static platform::rt::AsyncMutex m;
  return m;
}
}  // namespace

platform::rt::Task<Result<nlohmann::json, std::string>> run(std::shared_ptr<platform::sqlite::Pool> pool,
                                                            Result<std::filesystem::path, std::string> resource_dir) {
  if (!resource_dir) co_return err(std::move(resource_dir).error());
  std::filesystem::path assets = *resource_dir / "assets";

  auto guard = co_await load_lock().lock();

  // The script itself turns foreign keys on; the connection goes back to the pool with the
  // same enforcement as every other one, so the page's constraints hold whichever
  // connection its next statement gets.
  auto schema = co_await pool->run([](platform::sqlite::Connection& conn) -> Result<bool, platform::sqlite::Error> {
    auto r = db::schema::apply(conn);
    if (!r) return err(std::move(r).error());
    return true;
  });
  if (!schema) co_return err(schema.error().display());

  auto seeded = co_await db::seed::run(std::move(pool), std::move(assets));
  if (!seeded) co_return err(std::move(seeded).error());
  co_return nlohmann::json(nullptr);
}

platform::rt::Task<platform::shell::CommandResult> hydrate_catalog(std::shared_ptr<kavdron_sync_host::Host> host,
                                                                   platform::shell::App app) {
  auto resources = app.resource_dir();
  Result<std::filesystem::path, std::string> dir =
      resources ? Result<std::filesystem::path, std::string>(*resources) : err(resources.error().display());
  // The pool of the file that is current now; a user switch meanwhile does not move it.
  auto work = run(host->db().pool(), std::move(dir));
  auto r = co_await std::move(work);
  if (!r) co_return platform::shell::fail(std::move(r).error());
  co_return platform::shell::ok(std::move(r).value());
}

}  // namespace app_lib::commands::hydrate_catalog
