#pragma once
// Every statement the media cache runs on media_cache.db. Each call is one trip through
// the pool; errors are the database layer's.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index.hpp"
#include "kavdron_media_core/types.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"
#include "platform/sqlite/pool.hpp"

namespace kavdron_media_core::cache_db {

using platform::Result;
using platform::rt::Task;
using DbError = platform::sqlite::Error;
using PoolPtr = std::shared_ptr<platform::sqlite::Pool>;

inline constexpr std::size_t kMaxIdsPerStatement = 500;

// The schema script, run unchanged at every open.
extern const char* const kSchema;
extern const char* const kSettings;

// ---- open ----

Task<Result<PoolPtr, DbError>> connect(std::filesystem::path db_path);
// Schema, the last_failed_at migration, settings, and interrupted downloads back to pending.
Task<Result<void, DbError>> migrate(PoolPtr pool);
// The stored limits, unfloored.
Task<Result<CacheLimits, DbError>> read_limits(PoolPtr pool);

namespace rows {

// What resolving reads of a row.
struct CacheRow {
  std::int64_t id = 0;
  std::string local_path;
  std::string status;
  std::optional<std::int64_t> version;
  std::int64_t failed_attempts = 0;
  std::optional<std::int64_t> last_failed_at;
};

Task<Result<std::vector<std::pair<std::string, IndexEntry>>, DbError>> index_rows(PoolPtr pool);
Task<Result<std::optional<CacheRow>, DbError>> find(PoolPtr pool, std::string normalized_path, std::string variant);
Task<Result<void, DbError>> mark_stale(PoolPtr pool, std::int64_t id);
Task<Result<void, DbError>> mark_corrupted(PoolPtr pool, std::int64_t id);
// last_accessed_at = now for these ids, in statements of at most 500 ids; stops at the first failure.
Task<Result<void, DbError>> touch_accessed(PoolPtr pool, std::vector<std::int64_t> ids);

struct Candidate {
  std::int64_t id = 0;
  std::string local_path;
  std::int64_t size_bytes = 0;
};
// Unpinned cached rows of the type, least recently used first, lower id first on ties.
Task<Result<std::vector<Candidate>, DbError>> eviction_candidates(PoolPtr pool, std::string media_type,
                                                                  std::int64_t limit);
Task<Result<void, DbError>> delete_ids(PoolPtr pool, std::vector<std::int64_t> ids);

struct Download {
  std::string normalized_path;
  std::string variant;
  std::string media_type;
  std::string local_path;
  std::string identity;
};
Task<Result<void, DbError>> mark_downloading(PoolPtr pool, Download d);
// Records the finished file; answers the row id.
Task<Result<std::int64_t, DbError>> record_cached(PoolPtr pool, Download d, std::int64_t size_bytes,
                                                  std::string mime_type, std::optional<std::int64_t> version,
                                                  std::optional<std::string> remote_url);
Task<Result<void, DbError>> record_failure(PoolPtr pool, std::string normalized_path, std::string variant);

// (id, local_path) of every cached row.
Task<Result<std::vector<std::pair<std::int64_t, std::string>>, DbError>> cached_rows(PoolPtr pool);

}  // namespace rows

namespace bulk {

Task<Result<CacheUsage, DbError>> get_usage(PoolPtr pool);
Task<Result<void, DbError>> update_limits(PoolPtr pool, CacheLimits limits);
// Deletes the unpinned rows of the type (both when none) and answers their local paths.
Task<Result<std::vector<std::string>, DbError>> clear(PoolPtr pool, std::optional<std::string> media_type);
Task<Result<CacheHealth, DbError>> health(PoolPtr pool);

}  // namespace bulk

}  // namespace kavdron_media_core::cache_db
