/*
 * Keeps one local SQLite pool open for the active user, or for the guest when there is none, and
 * swaps it when the user changes. Start-up reads the stored name, checks it, derives the file path
 * and opens the pool; a switch does the same for a new id and also stores the name. The pool and
 * the user id share one lock and change together, so readers take it shared and the switch takes
 * it exclusively. File work goes to the blocking pool.
 */
#include "kavdron_sync_host/db/mod.hpp"

#include <mutex>
#include <system_error>

#include "db/active_user.hpp"
#include "platform/log/log.hpp"

namespace kavdron_sync_host::db {

namespace {

using namespace std::chrono_literals;

// Missing folders are created; a failure is left for the open that follows to report.
void create_parent(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
}

platform::rt::Task<platform::Result<std::shared_ptr<platform::sqlite::Pool>, std::string>> open_pool(
    std::filesystem::path file) {
  // The lambda may borrow `file` because this coroutine's frame holds it until the await ends.
  co_await platform::rt::blocking([&file] { create_parent(file); });
  auto pool = co_await platform::sqlite::Pool::open(pool_options(file));
  if (!pool) co_return platform::err(pool.error().display());
  co_return std::move(pool).value();
}

// Closing may checkpoint the log: it runs on the blocking pool.
platform::rt::Task<void> close_pool(std::shared_ptr<platform::sqlite::Pool> pool) {
  // The lambda holds its own reference, so the pool object lives until close() returns.
  auto close = [pool] { pool->close(); };
  co_await platform::rt::blocking(std::move(close));
}

}  // namespace

// Does not check the id: it must have passed safe_id, since a "/" or ".." in it could lead out of
// the users folder. The id "ab-1" gives "ab-1.db" there.
std::filesystem::path path_for(const std::filesystem::path& data_dir, const std::optional<std::string>& user_id) {
  if (!user_id) return data_dir / kGuestFile;
  return data_dir / kUsersFolder / (*user_id + ".db");
}

// Accepts 1 to 128 bytes of ASCII letters, digits, "-" and "_", so the result can serve as a file
// name as it stands. With no "." or "/" allowed, it cannot form a path of its own.
std::optional<std::string> safe_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return std::nullopt;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(text);
}

platform::sqlite::PoolOptions pool_options(std::filesystem::path file) {
  platform::sqlite::PoolOptions o;
  o.path = std::move(file);
  o.create_if_missing = true;
  o.max_connections = 6;
  o.acquire_timeout = 30s;
  o.idle_timeout = 600s;
  o.max_lifetime = 1800s;
  o.busy_timeout = 5s;
  o.test_before_acquire = true;
  // SQLite reads a negative cache_size as KiB, so -65536 is 64 MiB for a connection, and up to 384
  // MiB over six. Foreign key checks are a per-connection setting, so they belong here and not in
  // a one-time set-up.
  o.pragmas = {
      {"journal_mode", "WAL"},  {"foreign_keys", "ON"},      {"synchronous", "NORMAL"},
      {"cache_size", "-65536"}, {"mmap_size", "536870912"}, {"temp_store", "MEMORY"},
  };
  return o;
}

platform::rt::Task<platform::Result<LocalDb::Opened, std::string>> LocalDb::open(std::filesystem::path data_dir) {
  std::filesystem::path dir = std::move(data_dir);
  auto stored = co_await platform::rt::blocking([&dir] { return read_active_user(dir); });
  // A stored name that fails the check, an empty one included, opens the guest file instead of
  // failing start-up.
  std::optional<std::string> user = stored ? safe_id(*stored) : std::nullopt;
  auto file = path_for(dir, user);
  platform::log::info(kLogTarget, "local db: opening {}", file.string());
  auto pool = co_await open_pool(file);
  if (!pool) co_return platform::err(std::move(pool).error());
  co_return Opened{std::move(user), std::move(pool).value()};
}

LocalDb::LocalDb(std::filesystem::path data_dir, Opened opened)
    : data_dir_(std::move(data_dir)), user_id_(std::move(opened.user_id)), pool_(std::move(opened.pool)) {}

// The copy keeps the pool object alive but not open: a switch closes the old pool, so fetch it
// anew for each piece of work.
std::shared_ptr<platform::sqlite::Pool> LocalDb::pool() const {
  std::shared_lock lock(lock_);
  return pool_;
}

std::optional<std::string> LocalDb::active_user() const {
  std::shared_lock lock(lock_);
  return user_id_;
}

bool LocalDb::is_active(std::string_view user_id) const {
  std::shared_lock lock(lock_);
  return user_id_ && *user_id_ == user_id;
}

platform::rt::Task<platform::Result<void, std::string>> LocalDb::switch_user(std::string user_id) {
  auto id = safe_id(user_id);
  if (!id) co_return platform::err(std::string("invalid user id"));
  auto file = path_for(data_dir_, id);
  platform::log::info(kLogTarget, "local db: switching to {}", file.string());
  // The new pool opens before anything else changes, so a failure here leaves the old user active
  // both in memory and on disk.
  auto opened = co_await open_pool(file);
  if (!opened) co_return platform::err(std::move(opened).error());
  auto pool = std::move(opened).value();

  // Stored before the swap: if the write fails, the new pool is closed and the old user stays
  // active.
  auto written = co_await platform::rt::blocking([this, &id] { return write_active_user(data_dir_, *id); });
  if (!written) {
    co_await close_pool(std::move(pool));
    co_return platform::err(std::move(written).error());
  }

  std::shared_ptr<platform::sqlite::Pool> previous;
  {
    // Pool and id change under one lock, and the block releases it before the old pool is handed
    // off for closing.
    std::unique_lock lock(lock_);
    previous = std::exchange(pool_, std::move(pool));
    user_id_ = std::move(id);
  }
  platform::rt::spawn_detached(close_pool(std::move(previous)));
  co_return platform::Result<void, std::string>();
}

platform::rt::Task<platform::Result<nlohmann::json, std::string>> LocalDb::query(std::string sql,
                                                                                nlohmann::json params) const {
  // Not a coroutine: pool() is read at the call, so a switch made before the task is awaited does
  // not redirect it.
  return ops::query(pool(), std::move(sql), platform::json::from_nlohmann(params));
}

platform::rt::Task<platform::Result<std::string, std::string>> LocalDb::query_text(std::string sql,
                                                                                   nlohmann::json params) const {
  return ops::query_text(pool(), std::move(sql), platform::json::from_nlohmann(params));
}

platform::rt::Task<platform::Result<ExecuteResult, std::string>> LocalDb::execute(std::string sql,
                                                                                 nlohmann::json params) const {
  return ops::execute(pool(), std::move(sql), platform::json::from_nlohmann(params));
}

platform::rt::Task<platform::Result<void, std::string>> LocalDb::execute_tx(std::vector<ExecOp> ops) const {
  return ops::execute_tx(pool(), std::move(ops));
}

}  // namespace kavdron_sync_host::db
