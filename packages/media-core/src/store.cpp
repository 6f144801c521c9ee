/*
 * Opens a media store over a cache folder and a database file, and passes each public call on to
 * the module that does the work. open builds one Shared object, and the commands and background
 * loops all work on that object. Database failures become the store's own Error at this boundary.
 * Calls that change rows in bulk reload the in-memory index afterwards, because a resolve can
 * answer from the index alone. The background loops run only after start, so an opened store
 * already answers requests without them.
 */
#include "kavdron_media_core/store.hpp"

#include "cache_db.hpp"
#include "cleanup.hpp"
#include "files.hpp"
#include "platform/runtime/runtime.hpp"
#include "resolve.hpp"
#include "shared.hpp"

namespace kavdron_media_core {

namespace rt = platform::rt;
using platform::err;
using platform::Result;

namespace {
Error db_error(const cache_db::DbError& e) { return Error{e.display()}; }
}  // namespace

platform::http::Options StoreOptions::default_http_options() {
  platform::http::Options o;
  o.connect_timeout = std::chrono::seconds(15);
  o.read_timeout = std::chrono::seconds(30);
  // Redirects stay on http and https (the client refuses any other scheme), so a CDN
  // answer can never make the cache copy a local file.
  o.max_redirects = 5;
  return o;
}

rt::Task<Result<std::shared_ptr<MediaStore>, Error>> MediaStore::open(std::filesystem::path root,
                                                                       std::filesystem::path db_path,
                                                                       UrlStyle url_style,
                                                                       std::shared_ptr<MediaSink> sink,
                                                                       StoreOptions options) {
  if (auto made = co_await files::create_dirs(root); !made) co_return err(Error{made.error()});
  // SQLite creates a missing database file but not its folder. A bare file name has no parent
  // path, so there is nothing to create.
  if (db_path.has_parent_path())
    if (auto made = co_await files::create_dirs(db_path.parent_path()); !made) co_return err(Error{made.error()});

  auto pool = co_await cache_db::connect(db_path);
  if (!pool) co_return err(db_error(pool.error()));
  // The pool is open from here on, so both failure paths below close it before they return. After
  // them Shared takes it over.
  if (auto m = co_await cache_db::migrate(*pool); !m) {
    (*pool)->close();
    co_return err(db_error(m.error()));
  }
  auto stored = co_await cache_db::read_limits(*pool);
  if (!stored) {
    (*pool)->close();
    co_return err(db_error(stored.error()));
  }

  // The stored limits go through with_floors again, so a row with smaller values cannot bring them
  // into memory.
  auto shared = std::make_shared<Shared>(std::move(root), std::move(url_style), std::move(pool).value(), std::move(sink),
                                         std::move(options.http), std::move(options.clocks), with_floors(*stored));
  // Files cached by an earlier run are hits from the first request on. If the reload fails, the
  // store still opens, with an empty index.
  co_await Shared::reload_index(shared);
  co_return std::make_shared<MediaStore>(std::move(shared));
}

void MediaStore::start() {
  // The exchange lets one call through, also when several threads call at once, so each loop is
  // spawned once per store.
  if (started_.exchange(true)) return;
  rt::spawn_detached(cleanup::cleanup_loop(shared_));
  rt::spawn_detached(cleanup::flush_loop(shared_));
}

rt::Task<Result<MediaResponse, Error>> MediaStore::resolve(MediaRequest request) {
  co_return co_await resolve::resolve(shared_, std::move(request));
}

rt::Task<Result<std::vector<MediaResponse>, Error>> MediaStore::resolve_many(std::vector<MediaRequest> requests) {
  std::vector<MediaResponse> out;
  out.reserve(requests.size());
  // One request after the other, so the answers keep the order of the requests. The first error
  // drops the answers gathered so far, but downloads that earlier requests queued go on.
  for (auto& r : requests) {
    auto one = co_await resolve::resolve(shared_, std::move(r));
    if (!one) co_return err(std::move(one).error());
    out.push_back(std::move(one).value());
  }
  co_return out;
}

rt::Task<Result<void, Error>> MediaStore::preload(std::vector<MediaRequest> requests) {
  // Returns once the requests are resolved, which can be before their downloads have finished.
  auto all = co_await resolve_many(std::move(requests));
  if (!all) co_return err(std::move(all).error());
  co_return Result<void, Error>{};
}

CacheLimits MediaStore::limits() const { return shared_->limits(); }

rt::Task<Result<void, Error>> MediaStore::update_limits(CacheLimits limits) {
  const CacheLimits floored = with_floors(limits);
  auto guard = co_await shared_->limits_update_lock.lock();
  // The row is written before memory, so a failed write leaves the old limits in force.
  if (auto r = co_await cache_db::bulk::update_limits(shared_->pool, floored); !r) co_return err(db_error(r.error()));
  shared_->set_limits(floored);
  co_return Result<void, Error>{};
}

rt::Task<Result<CacheUsage, Error>> MediaStore::usage() {
  auto u = co_await cache_db::bulk::get_usage(shared_->pool);
  if (!u) co_return err(db_error(u.error()));
  co_return *u;
}

rt::Task<void> MediaStore::cleanup() { co_await cleanup::run(shared_); }

rt::Task<Result<void, Error>> MediaStore::clear(std::optional<std::string> media_type) {
  // Database first, then the index, then the files: a stop halfway leaves files that no row names,
  // not rows whose files are gone.
  auto paths = co_await cache_db::bulk::clear(shared_->pool, std::move(media_type));
  if (!paths) co_return err(db_error(paths.error()));
  co_await Shared::reload_index(shared_);
  for (auto& p : *paths) co_await files::remove_file(std::move(p));
  co_return Result<void, Error>{};
}

rt::Task<Result<IntegrityReport, Error>> MediaStore::verify_integrity() {
  auto rows = co_await cache_db::rows::cached_rows(shared_->pool);
  if (!rows) co_return err(db_error(rows.error()));
  IntegrityReport report;
  report.checked = rows->size();
  for (auto& [id, path] : *rows) {
    // Only the size is looked at, not the content. With ten rows, one file gone and one of zero
    // bytes, the report says checked 10, missing 1 and corrupted 1. A mark that fails is ignored,
    // so the scan still reaches the remaining rows.
    auto size = co_await files::size_of(path);
    if (!size) {
      ++report.missing;
      (void)co_await cache_db::rows::mark_stale(shared_->pool, id);
    } else if (*size == 0) {
      ++report.corrupted;
      (void)co_await cache_db::rows::mark_corrupted(shared_->pool, id);
      co_await files::remove_file(path);
    }
  }
  if (report.missing + report.corrupted > 0) co_await Shared::reload_index(shared_);
  co_return report;
}

rt::Task<Result<CacheHealth, Error>> MediaStore::health() {
  auto h = co_await cache_db::bulk::health(shared_->pool);
  if (!h) co_return err(db_error(h.error()));
  co_return *h;
}

}  // namespace kavdron_media_core
