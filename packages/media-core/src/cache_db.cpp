/*
 * Keeps the cache's records in SQLite: one media_cache row per path and variant, plus single-row
 * tables for running totals and for the size limits. A pool from connect has to go through migrate
 * before anything else here, because that creates the tables and the last_failed_at column. After
 * that, each function hands one lambda to pool->run and copies what it needs out of the statement
 * before the connection goes back. A download goes through mark_downloading, then ends in
 * record_cached or record_failure. Sizes and counts are kept by triggers that follow the 'cached'
 * status, so get_usage only reads them.
 */
#include "cache_db.hpp"

#include <algorithm>
#include <string_view>

#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/statement.hpp"

namespace kavdron_media_core::cache_db {

using platform::err;
using platform::sqlite::Connection;
using platform::sqlite::Statement;

// Each statement tolerates being run again, so reopening leaves rows and totals as they are. For
// the same reason a column added to CREATE TABLE here never reaches an existing database; that
// takes an ALTER, as in migrate. The triggers count 'cached' rows only: replacing a cached image
// of 1000 bytes by one of 1500 subtracts 1000, adds 1500 and leaves the count alone, while cached
// to stale takes the size and one count away. The update trigger watches status and size, so a
// statement that changed media_type alone would pass it by.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS media_cache (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  normalized_path TEXT NOT NULL,
  variant TEXT NOT NULL,
  media_type TEXT NOT NULL CHECK(media_type IN ('image', 'video')),
  local_path TEXT NOT NULL,
  remote_url TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  mime_type TEXT,
  sha256_identity TEXT NOT NULL,
  version INTEGER,
  etag TEXT,
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','downloading','cached','stale','failed','corrupted')),
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  corruption_count INTEGER NOT NULL DEFAULT 0,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  last_accessed_at INTEGER NOT NULL DEFAULT (unixepoch()),
  last_verified_at INTEGER,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  UNIQUE(normalized_path, variant)
);
CREATE INDEX IF NOT EXISTS idx_mc_lru ON media_cache(last_accessed_at) WHERE is_pinned = 0 AND status = 'cached';
CREATE INDEX IF NOT EXISTS idx_mc_path_variant ON media_cache(normalized_path, variant);
CREATE INDEX IF NOT EXISTS idx_mc_status ON media_cache(status);
CREATE UNIQUE INDEX IF NOT EXISTS idx_mc_sha ON media_cache(sha256_identity);
CREATE TABLE IF NOT EXISTS cache_stats (
  id INTEGER PRIMARY KEY CHECK(id = 1),
  image_size_bytes INTEGER NOT NULL DEFAULT 0,
  video_size_bytes INTEGER NOT NULL DEFAULT 0,
  image_count INTEGER NOT NULL DEFAULT 0,
  video_count INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
INSERT OR IGNORE INTO cache_stats(id) VALUES (1);
CREATE TRIGGER IF NOT EXISTS mc_stats_insert AFTER INSERT ON media_cache WHEN NEW.status = 'cached'
BEGIN
  UPDATE cache_stats SET
    image_size_bytes = image_size_bytes + CASE WHEN NEW.media_type='image' THEN NEW.size_bytes ELSE 0 END,
    video_size_bytes = video_size_bytes + CASE WHEN NEW.media_type='video' THEN NEW.size_bytes ELSE 0 END,
    image_count = image_count + CASE WHEN NEW.media_type='image' THEN 1 ELSE 0 END,
    video_count = video_count + CASE WHEN NEW.media_type='video' THEN 1 ELSE 0 END,
    updated_at = unixepoch()
  WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS mc_stats_update AFTER UPDATE ON media_cache
WHEN OLD.status != NEW.status OR OLD.size_bytes != NEW.size_bytes
BEGIN
  UPDATE cache_stats SET
    image_size_bytes = image_size_bytes
      - CASE WHEN OLD.media_type='image' AND OLD.status='cached' THEN OLD.size_bytes ELSE 0 END
      + CASE WHEN NEW.media_type='image' AND NEW.status='cached' THEN NEW.size_bytes ELSE 0 END,
    video_size_bytes = video_size_bytes
      - CASE WHEN OLD.media_type='video' AND OLD.status='cached' THEN OLD.size_bytes ELSE 0 END
      + CASE WHEN NEW.media_type='video' AND NEW.status='cached' THEN NEW.size_bytes ELSE 0 END,
    image_count = image_count
      - CASE WHEN OLD.media_type='image' AND OLD.status='cached' THEN 1 ELSE 0 END
      + CASE WHEN NEW.media_type='image' AND NEW.status='cached' THEN 1 ELSE 0 END,
    video_count = video_count
      - CASE WHEN OLD.media_type='video' AND OLD.status='cached' THEN 1 ELSE 0 END
      + CASE WHEN NEW.media_type='video' AND NEW.status='cached' THEN 1 ELSE 0 END,
    updated_at = unixepoch()
  WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS mc_stats_delete AFTER DELETE ON media_cache WHEN OLD.status = 'cached'
BEGIN
  UPDATE cache_stats SET
    image_size_bytes = image_size_bytes - CASE WHEN OLD.media_type='image' THEN OLD.size_bytes ELSE 0 END,
    video_size_bytes = video_size_bytes - CASE WHEN OLD.media_type='video' THEN OLD.size_bytes ELSE 0 END,
    image_count = image_count - CASE WHEN OLD.media_type='image' THEN 1 ELSE 0 END,
    video_count = video_count - CASE WHEN OLD.media_type='video' THEN 1 ELSE 0 END,
    updated_at = unixepoch()
  WHERE id = 1;
END;
)sql";

// The two numbers repeat kDefaultImageLimit and kDefaultVideoLimit as SQL text, so a change to
// those constants has to be made here as well. OR IGNORE keeps limits that were stored earlier.
const char* const kSettings =
    "CREATE TABLE IF NOT EXISTS cache_settings (id INTEGER PRIMARY KEY CHECK(id = 1), "
    "image_limit_bytes INTEGER NOT NULL, video_limit_bytes INTEGER NOT NULL); "
    "INSERT OR IGNORE INTO cache_settings(id, image_limit_bytes, video_limit_bytes) "
    "VALUES (1, 262144000, 524288000);";

namespace {

// For n = 3 this gives "?, ?, ?", and for 0 an empty string.
std::string placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i == 0 ? "?" : ", ?";
  return s;
}

// NULL has to be tested first: SQLite reads a NULL column as integer 0, which would turn "no
// version" into version 0.
std::optional<std::int64_t> optional_int(const Statement& st, int col) {
  if (st.column_type(col) == platform::sqlite::ColumnType::Null) return std::nullopt;
  return st.column_int64(col);
}

// Runs a statement that returns no rows, with text and integer parameters bound in order.
struct Param {
  // Tells which of the two value fields counts; Null uses neither.
  enum Kind { Null, Int, Text } kind;
  std::int64_t i = 0;
  // Borrowed text: the string behind it must outlive the use of the statement. The callers here
  // pass strings held in their own coroutine frames.
  std::string_view s;
};
Param text(std::string_view s) { return {Param::Text, 0, s}; }
Param integer(std::int64_t i) { return {Param::Int, i, {}}; }
Param optional_text(const std::optional<std::string>& s) { return s ? text(*s) : Param{Param::Null}; }
Param optional_integer(const std::optional<std::int64_t>& i) { return i ? integer(*i) : Param{Param::Null}; }

// Leaves the statement bound but not yet stepped. The first failing bind ends the work and its
// error is returned in place of the statement.
Result<Statement, DbError> prepare(Connection& c, std::string_view sql, std::initializer_list<Param> params) {
  auto st = c.prepare(sql);
  if (!st) return err(std::move(st).error());
  // SQLite numbers parameters from 1, while result columns start at 0.
  int n = 1;
  for (const auto& p : params) {
    Result<void, DbError> b;
    switch (p.kind) {
      case Param::Null: b = st->bind_null(n); break;
      case Param::Int: b = st->bind_int64(n, p.i); break;
      case Param::Text: b = st->bind_text(n, p.s); break;
    }
    if (!b) return err(std::move(b).error());
    ++n;
  }
  return std::move(st).value();
}

// Steps through every row, handing each to f.
template <class F>
Result<void, DbError> each_row(Statement& st, F f) {
  // f sees the statement while it stands on the row, so it must copy any text it wants to keep;
  // the next step invalidates it. If a later step fails, f has already handled the earlier rows,
  // which is why callers drop their partly filled lists on an error.
  for (;;) {
    auto row = st.step();
    if (!row) return err(std::move(row).error());
    if (!*row) return {};
    f(st);
  }
}

// Success means the statement ran, not that it changed something: an UPDATE matching no row also
// succeeds.
Result<void, DbError> execute(Connection& c, std::string_view sql, std::initializer_list<Param> params) {
  auto st = prepare(c, sql, params);
  if (!st) return err(std::move(st).error());
  return each_row(*st, [](Statement&) {});
}

// For queries whose row is guaranteed by the schema or by an aggregate, so that its absence is
// reported instead of being read as zeros.
DbError no_rows() { return DbError::other("no rows returned by a query that expected to return at least one row"); }

// Prepares and binds the statement and steps to the one row it must give.
Result<Statement, DbError> single_row(Connection& c, std::string_view sql, std::initializer_list<Param> params = {}) {
  // The statement comes back still standing on its row, so the caller can read columns at once.
  // Further rows are not looked for, and a writing statement with RETURNING still has to be
  // stepped to its end by the caller.
  auto st = prepare(c, sql, params);
  if (!st) return err(std::move(st).error());
  auto row = st->step();
  if (!row) return err(std::move(row).error());
  if (!*row) return err(no_rows());
  return std::move(st).value();
}

// One statement per chunk of at most 500 ids: "<head>(?, ?, …)".
Result<void, DbError> execute_in_chunks(Connection& c, std::string_view head, const std::vector<std::int64_t>& ids) {
  // With 1200 ids this runs three statements, of 500, 500 and 200. An empty list runs none and
  // succeeds. Chunks that finished before a failure are not undone here, so callers should be able
  // to repeat the whole list.
  for (std::size_t at = 0; at < ids.size(); at += kMaxIdsPerStatement) {
    const std::size_t n = std::min(kMaxIdsPerStatement, ids.size() - at);
    std::string sql = std::string(head) + "(" + placeholders(n) + ")";
    auto st = c.prepare(sql);
    if (!st) return err(std::move(st).error());
    for (std::size_t i = 0; i < n; ++i)
      if (auto b = st->bind_int64(static_cast<int>(i + 1), ids[at + i]); !b) return err(std::move(b).error());
    // One step completes an UPDATE or DELETE that returns no rows; a head with RETURNING would
    // need a loop.
    auto step = st->step();
    if (!step) return err(std::move(step).error());
  }
  return {};
}

}  // namespace

// Opens the database file, creating it when absent, but makes no tables; migrate does that.
Task<Result<PoolPtr, DbError>> connect(std::filesystem::path db_path) {
  platform::sqlite::PoolOptions o;
  o.path = std::move(db_path);
  o.create_if_missing = true;
  o.max_connections = 4;
  o.acquire_timeout = std::chrono::seconds(30);
  o.idle_timeout = std::chrono::seconds(600);
  o.max_lifetime = std::chrono::seconds(1800);
  o.test_before_acquire = true;
  // WAL lets readers carry on while one connection writes, which matters with up to four
  // connections open. With WAL, NORMAL keeps the file consistent after a power cut, though the
  // latest commits may be lost; for a cache that costs little.
  o.pragmas = {{"journal_mode", "WAL"}, {"synchronous", "NORMAL"}};
  co_return co_await platform::sqlite::Pool::open(std::move(o));
}

// The order matters: the schema comes first because the column check, the ALTER and the final
// UPDATE need media_cache to exist. The first error ends the sequence, and every step can be
// repeated at the next open.
Task<Result<void, DbError>> migrate(PoolPtr pool) {
  co_return co_await pool->run([](Connection& c) -> Result<void, DbError> {
    if (auto r = c.exec(kSchema); !r) return r;
    // SQLite has no "ADD COLUMN IF NOT EXISTS", and adding a column twice is an error, so the
    // table's columns are looked up first.
    auto has = c.prepare("SELECT 1 FROM pragma_table_info('media_cache') WHERE name = 'last_failed_at'");
    if (!has) return err(std::move(has).error());
    auto found = has->step();
    if (!found) return err(std::move(found).error());
    const bool present = *found;
    // Drops the lookup statement before the schema changes, so no open read on this connection
    // stands in the way of the ALTER.
    has = Statement();
    if (!present)
      if (auto r = c.exec("ALTER TABLE media_cache ADD COLUMN last_failed_at INTEGER"); !r) return r;
    if (auto r = c.exec(kSettings); !r) return r;
    // A download cannot survive the process that ran it, so rows left in that state are freed for
    // another try, with failed_attempts unchanged. This must run before new downloads start, or it
    // would reset live ones.
    return c.exec("UPDATE media_cache SET status = 'pending' WHERE status = 'downloading'");
  });
}

// Needs the row that kSettings inserts; without it the answer is the no-rows error, not the
// defaults. The SELECT order must follow the member order of CacheLimits, which is filled by
// position.
Task<Result<CacheLimits, DbError>> read_limits(PoolPtr pool) {
  co_return co_await pool->run([](Connection& c) -> Result<CacheLimits, DbError> {
    auto st = single_row(c, "SELECT image_limit_bytes, video_limit_bytes FROM cache_settings WHERE id = 1");
    if (!st) return err(std::move(st).error());
    return CacheLimits{st->column_int64(0), st->column_int64(1)};
  });
}

namespace rows {

// Loads cached and stale rows, the stale ones flagged; rows in other states are left out of the
// result.
Task<Result<std::vector<std::pair<std::string, IndexEntry>>, DbError>> index_rows(PoolPtr pool) {
  using Rows = std::vector<std::pair<std::string, IndexEntry>>;
  co_return co_await pool->run([](Connection& c) -> Result<Rows, DbError> {
    auto st = c.prepare(
        "SELECT id, normalized_path, variant, local_path, version, status FROM media_cache "
        "WHERE status IN ('cached', 'stale')");
    if (!st) return err(std::move(st).error());
    Rows out;
    auto rows = each_row(*st, [&](Statement& r) {
      IndexEntry e;
      e.id = r.column_int64(0);
      // Must be built exactly as MediaRequest::key() builds it, or lookups by request would miss.
      // Path "a/b.jpg" with variant "thumb" gives "a/b.jpg:thumb".
      std::string key = std::string(r.column_text(1)) + ":" + std::string(r.column_text(2));
      e.local_path = std::string(r.column_text(3));
      e.version = optional_int(r, 4);
      e.stale = r.column_text(5) == "stale";
      out.emplace_back(std::move(key), std::move(e));
    });
    if (!rows) return err(std::move(rows).error());
    return out;
  });
}

// No matching row is a success holding an empty optional, distinct from a database error.
// UNIQUE(normalized_path, variant) allows one match at most. The lambda can capture the parameters
// by reference because they live in this coroutine's frame, which stays suspended until run is
// done.
Task<Result<std::optional<CacheRow>, DbError>> find(PoolPtr pool, std::string normalized_path, std::string variant) {
  co_return co_await pool->run([&](Connection& c) -> Result<std::optional<CacheRow>, DbError> {
    auto st = prepare(c,
                      "SELECT id, local_path, status, version, failed_attempts, last_failed_at FROM media_cache "
                      "WHERE normalized_path = ? AND variant = ? LIMIT 1",
                      {text(normalized_path), text(variant)});
    if (!st) return err(std::move(st).error());
    auto row = st->step();
    if (!row) return err(std::move(row).error());
    if (!*row) return std::optional<CacheRow>{};
    CacheRow r;
    r.id = st->column_int64(0);
    r.local_path = std::string(st->column_text(1));
    r.status = std::string(st->column_text(2));
    r.version = optional_int(*st, 3);
    r.failed_attempts = st->column_int64(4);
    r.last_failed_at = optional_int(*st, 5);
    return std::optional<CacheRow>(std::move(r));
  });
}

// Leaving 'cached' makes the trigger take the row out of the totals and also hides it from
// eviction_candidates and cached_rows. The row and its local_path stay.
Task<Result<void, DbError>> mark_stale(PoolPtr pool, std::int64_t id) {
  co_return co_await pool->run([id](Connection& c) {
    return execute(c, "UPDATE media_cache SET status = 'stale' WHERE id = ?", {integer(id)});
  });
}

// corruption_count only grows: record_cached resets the failure fields but not this one, so it
// keeps the history across later downloads.
Task<Result<void, DbError>> mark_corrupted(PoolPtr pool, std::int64_t id) {
  co_return co_await pool->run([id](Connection& c) {
    return execute(c, "UPDATE media_cache SET status = 'corrupted', corruption_count = corruption_count + 1 WHERE id = ?",
                   {integer(id)});
  });
}

// Changes neither status nor size, so the totals trigger stays quiet. unixepoch() counts whole
// seconds, so ids written together usually share one time.
Task<Result<void, DbError>> touch_accessed(PoolPtr pool, std::vector<std::int64_t> ids) {
  co_return co_await pool->run([&ids](Connection& c) {
    return execute_in_chunks(c, "UPDATE media_cache SET last_accessed_at = unixepoch() WHERE id IN ", ids);
  });
}

// Equal access times are common, and the id as second key keeps the order stable between calls.
// Stale, failed and unfinished rows are not offered. SQLite takes a negative limit as no limit.
Task<Result<std::vector<Candidate>, DbError>> eviction_candidates(PoolPtr pool, std::string media_type,
                                                                  std::int64_t limit) {
  co_return co_await pool->run([&](Connection& c) -> Result<std::vector<Candidate>, DbError> {
    auto st = prepare(c,
                      "SELECT id, local_path, size_bytes FROM media_cache WHERE status = 'cached' AND is_pinned = 0 "
                      "AND media_type = ? ORDER BY last_accessed_at ASC, id ASC LIMIT ?",
                      {text(media_type), integer(limit)});
    if (!st) return err(std::move(st).error());
    std::vector<Candidate> out;
    auto rows = each_row(*st, [&](Statement& r) {
      out.push_back({r.column_int64(0), std::string(r.column_text(1)), r.column_int64(2)});
    });
    if (!rows) return err(std::move(rows).error());
    return out;
  });
}

// Removes rows only; the files are the caller's to delete. The delete trigger lowers the totals
// for rows that were 'cached', and ids already gone are passed over.
Task<Result<void, DbError>> delete_ids(PoolPtr pool, std::vector<std::int64_t> ids) {
  co_return co_await pool->run(
      [&ids](Connection& c) { return execute_in_chunks(c, "DELETE FROM media_cache WHERE id IN ", ids); });
}

// An existing row keeps its id, size, version and failure count; only status and local_path
// change. If it was cached, its size leaves the totals now and the new size enters with
// record_cached. The conflict clause covers path and variant only, so an identity already held by
// another row breaks the unique index and returns an error.
Task<Result<void, DbError>> mark_downloading(PoolPtr pool, Download d) {
  co_return co_await pool->run([&d](Connection& c) {
    return execute(c,
                   "INSERT INTO media_cache (normalized_path, variant, media_type, local_path, sha256_identity, status) "
                   "VALUES (?, ?, ?, ?, ?, 'downloading') ON CONFLICT(normalized_path, variant) DO UPDATE SET "
                   "status = 'downloading', local_path = excluded.local_path",
                   {text(d.normalized_path), text(d.variant), text(d.media_type), text(d.local_path), text(d.identity)});
  });
}

// Works whether or not mark_downloading ran first: it inserts the row or overwrites the one with
// the same path and variant. An absent version or remote_url is written as NULL over the old
// value. Success also clears the failure count and time, so a later failure starts again from one.
Task<Result<std::int64_t, DbError>> record_cached(PoolPtr pool, Download d, std::int64_t size_bytes,
                                                  std::string mime_type, std::optional<std::int64_t> version,
                                                  std::optional<std::string> remote_url) {
  co_return co_await pool->run([&](Connection& c) -> Result<std::int64_t, DbError> {
    auto st = single_row(
        c,
        "INSERT INTO media_cache (normalized_path, variant, media_type, local_path, sha256_identity, size_bytes, "
        "mime_type, version, remote_url, status, last_accessed_at, last_verified_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'cached', unixepoch(), unixepoch()) "
        "ON CONFLICT(normalized_path, variant) DO UPDATE SET local_path = excluded.local_path, "
        "sha256_identity = excluded.sha256_identity, size_bytes = excluded.size_bytes, "
        "mime_type = excluded.mime_type, version = excluded.version, remote_url = excluded.remote_url, "
        "status = 'cached', failed_attempts = 0, last_failed_at = NULL, last_accessed_at = unixepoch(), "
        "last_verified_at = unixepoch() RETURNING id",
        {text(d.normalized_path), text(d.variant), text(d.media_type), text(d.local_path), text(d.identity),
         integer(size_bytes), text(mime_type), optional_integer(version), optional_text(remote_url)});
    if (!st) return err(std::move(st).error());
    // Read before stepping on, since column values belong to the current row. RETURNING gives the
    // right id for an insert and for an update alike.
    const std::int64_t id = st->column_int64(0);
    // Run the statement to its end so the write is complete.
    if (auto rest = each_row(*st, [](Statement&) {}); !rest) return err(std::move(rest).error());
    return id;
  });
}

// SQL evaluates the right-hand sides with the old values, hence the + 1 inside CASE: a stored 1
// becomes 2 and 'pending', a stored 2 becomes 3 and 'failed'. A row that is 'cached' is left
// alone, so a late failure cannot undo a finished file. A missing row changes nothing and still
// succeeds.
Task<Result<void, DbError>> record_failure(PoolPtr pool, std::string normalized_path, std::string variant) {
  co_return co_await pool->run([&](Connection& c) {
    return execute(c,
                   "UPDATE media_cache SET failed_attempts = failed_attempts + 1, last_failed_at = unixepoch(), "
                   "status = CASE WHEN failed_attempts + 1 >= 3 THEN 'failed' ELSE 'pending' END "
                   "WHERE normalized_path = ? AND variant = ? AND status != 'cached'",
                   {text(normalized_path), text(variant)});
  });
}

// Collects the full list before returning, so no connection is held while the caller works through
// the files.
Task<Result<std::vector<std::pair<std::int64_t, std::string>>, DbError>> cached_rows(PoolPtr pool) {
  using Rows = std::vector<std::pair<std::int64_t, std::string>>;
  co_return co_await pool->run([](Connection& c) -> Result<Rows, DbError> {
    auto st = c.prepare("SELECT id, local_path FROM media_cache WHERE status = 'cached'");
    if (!st) return err(std::move(st).error());
    Rows out;
    auto rows = each_row(*st, [&](Statement& r) {
      out.emplace_back(r.column_int64(0), std::string(r.column_text(1)));
    });
    if (!rows) return err(std::move(rows).error());
    return out;
  });
}

}  // namespace rows

namespace bulk {

namespace {
// Finds a result column by name, so the SELECT can be reordered without touching the reads. The
// answer is -1 when no column matches, so names passed in must be ones the query returns.
int column(const Statement& st, std::string_view name) {
  for (int i = 0; i < st.column_count(); ++i)
    if (st.column_name(i) == name) return i;
  return -1;
}
}  // namespace

// The totals come from the one cache_stats row, so their cost does not grow with the cache. The
// two access times are queried live; with no cached rows MIN and MAX give NULL, which becomes an
// empty optional.
Task<Result<CacheUsage, DbError>> get_usage(PoolPtr pool) {
  co_return co_await pool->run([](Connection& c) -> Result<CacheUsage, DbError> {
    auto st = single_row(
        c,
        "SELECT s.image_size_bytes, s.video_size_bytes, s.image_count, s.video_count, "
        "(SELECT MIN(last_accessed_at) FROM media_cache WHERE status = 'cached') AS oldest, "
        "(SELECT MAX(last_accessed_at) FROM media_cache WHERE status = 'cached') AS newest "
        "FROM cache_stats s WHERE s.id = 1");
    if (!st) return err(std::move(st).error());
    CacheUsage u;
    u.image_size_bytes = st->column_int64(column(*st, "image_size_bytes"));
    u.video_size_bytes = st->column_int64(column(*st, "video_size_bytes"));
    u.image_count = st->column_int64(column(*st, "image_count"));
    u.video_count = st->column_int64(column(*st, "video_count"));
    u.oldest_accessed_at = optional_int(*st, column(*st, "oldest"));
    u.newest_accessed_at = optional_int(*st, column(*st, "newest"));
    // Not stored but summed here: 300 image bytes and 700 video bytes give 1000.
    u.total_size_bytes = u.image_size_bytes + u.video_size_bytes;
    return u;
  });
}

// Stores the numbers as given; with_floors is not applied here. It updates the row made by
// kSettings and never inserts one.
Task<Result<void, DbError>> update_limits(PoolPtr pool, CacheLimits limits) {
  co_return co_await pool->run([limits](Connection& c) {
    return execute(c, "UPDATE cache_settings SET image_limit_bytes = ?, video_limit_bytes = ? WHERE id = 1",
                   {integer(limits.image_limit_bytes), integer(limits.video_limit_bytes)});
  });
}

// ?1 appears twice but is bound once. Bound to NULL it makes the first test true for every row, so
// both types go; bound to "video" only videos match. Status plays no part, and pinned rows stay.
Task<Result<std::vector<std::string>, DbError>> clear(PoolPtr pool, std::optional<std::string> media_type) {
  co_return co_await pool->run([&media_type](Connection& c) -> Result<std::vector<std::string>, DbError> {
    auto st = prepare(c, "DELETE FROM media_cache WHERE is_pinned = 0 AND (?1 IS NULL OR media_type = ?1) RETURNING local_path",
                      {optional_text(media_type)});
    if (!st) return err(std::move(st).error());
    std::vector<std::string> paths;
    // Stepping to the end matters, since each returned path belongs to a row being deleted and its
    // file is left to the caller.
    auto rows = each_row(*st, [&](Statement& r) {
      paths.emplace_back(r.column_text(0));
    });
    if (!rows) return err(std::move(rows).error());
    return paths;
  });
}

// A comparison in SQLite yields 1 or 0, so SUM counts the matches. Over an empty table SUM is
// NULL, which COALESCE turns into 0. Pending entries are reported but have no part in the grade.
Task<Result<CacheHealth, DbError>> health(PoolPtr pool) {
  co_return co_await pool->run([](Connection& c) -> Result<CacheHealth, DbError> {
    auto st = single_row(
        c,
        "SELECT COALESCE(SUM(status = 'failed'), 0) AS failed, COALESCE(SUM(status = 'corrupted'), 0) AS corrupted, "
        "COALESCE(SUM(status IN ('pending', 'downloading')), 0) AS pending FROM media_cache");
    if (!st) return err(std::move(st).error());
    CacheHealth h;
    h.failed_entries = st->column_int64(0);
    h.corrupted_entries = st->column_int64(1);
    h.pending_entries = st->column_int64(2);
    h.status = health_grade(h.failed_entries, h.corrupted_entries);
    return h;
  });
}

}  // namespace bulk

}  // namespace kavdron_media_core::cache_db
