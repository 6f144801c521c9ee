/*
 * Gives each test a store in its own temporary folder, run on a manual clock, with a sink the test
 * can wait on. Downloads add to the sink while the test thread reads it, so one mutex guards its
 * events. The SQL helpers open a fresh connection for each call, beside the store's pool. Rows
 * changed that way reach the store's index only through a reload.
 */
#include "fixture.hpp"

#include <unistd.h>

#include <fstream>

#include "download.hpp"
#include "platform/runtime/runtime.hpp"

namespace media_test {

bool RecordingSink::wait_for(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  // n is a total since the sink was made, not a number of further events. If that many have
  // already arrived, the call returns at once; on a timeout it answers false.
  return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

std::vector<SinkEvent> RecordingSink::events() const {
  std::lock_guard lock(m_);
  // Returns a copy, so the caller can walk through it while downloads add more.
  return events_;
}

void RecordingSink::add(SinkEvent e) {
  std::lock_guard lock(m_);
  events_.push_back(std::move(e));
  // Wakes all waiters, since each may be waiting for a different total.
  cv_.notify_all();
}

void write_file(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  // Truncating means that size 0 empties an existing file, which tests use to break a cached one.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << std::string(size, 'x');
}

StoreTest::StoreTest() : clock(std::chrono::system_clock::now()) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  // Names of parameterized tests contain slashes, which would turn into extra folders.
  for (char& c : name)
    if (c == '/') c = '_';
  // The process id keeps parallel runs of the same test apart. Leftovers under the same name are
  // removed first, so the store starts with no database.
  dir = fs::temp_directory_path() / ("kv-media-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  root = dir / "cache" / "kavdron_media";
  db_path = dir / "data" / "media_cache.db";
}

StoreTest::~StoreTest() {
  std::error_code ec;
  // The overload with an error code does not throw on a failed removal, as a throw from a
  // destructor would end the program.
  fs::remove_all(dir, ec);
}

platform::Result<std::shared_ptr<MediaStore>, kavdron_media_core::Error> StoreTest::try_open() {
  kavdron_media_core::StoreOptions o;
  o.clocks = clock.clocks();
  return platform::rt::block_on(MediaStore::open(root, db_path, kavdron_media_core::UrlStyle{"kavdron-media://localhost"},
                                                 sink, o));
}

void StoreTest::open() {
  auto s = try_open();
  // ASSERT_TRUE leaves only this function: after a failed open, store keeps its earlier value and
  // the caller goes on.
  ASSERT_TRUE(s) << s.error().display();
  store = std::move(s).value();
}

platform::sqlite::Connection StoreTest::db() const {
  auto c = platform::sqlite::Connection::open(db_path);
  if (!c) ADD_FAILURE() << c.error().display();
  return std::move(c).value();
}

void StoreTest::exec(const std::string& sql) const {
  auto c = db();
  auto r = c.exec(sql);
  ASSERT_TRUE(r) << r.error().display() << " in " << sql;
}

std::int64_t StoreTest::scalar(const std::string& sql) const {
  auto c = db();
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql;
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return st->column_int64(0);
}

std::optional<std::string> StoreTest::text(const std::string& sql) const {
  auto c = db();
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql;
  auto row = st->step();
  // No row and a NULL column both give nullopt, while scalar fails the test when there is no row.
  if (!row || !*row || st->column_type(0) == platform::sqlite::ColumnType::Null) return std::nullopt;
  // Copied into a string, because SQLite's column text does not outlive the statement.
  return std::string(st->column_text(0));
}

std::int64_t StoreTest::insert_row(const std::string& path, const std::string& type, const std::string& status,
                                   std::int64_t size, std::int64_t last_accessed, bool pinned, bool with_file,
                                   std::string variant) {
  MediaRequest r = request(path, std::nullopt, type);
  r.variant = variant;
  // Path and identity come from the download code itself, so the row matches what a download would
  // write. The values go into the SQL as they are, so they must hold no single quotes.
  const auto p = kavdron_media_core::download::paths_for(root, r);
  if (with_file) write_file(p.final_path, static_cast<std::size_t>(size));
  exec("INSERT INTO media_cache (normalized_path, variant, media_type, local_path, sha256_identity, size_bytes, "
       "status, is_pinned, last_accessed_at) VALUES ('" +
       path + "', '" + variant + "', '" + type + "', '" + p.local_path + "', '" +
       kavdron_media_core::download::identity(r.key()) + "', " + std::to_string(size) + ", '" + status + "', " +
       (pinned ? "1" : "0") + ", " + std::to_string(last_accessed) + ")");
  return scalar("SELECT id FROM media_cache WHERE normalized_path = '" + path + "' AND variant = '" + variant + "'");
}

void StoreTest::insert_many(const std::string& prefix, int n, const std::string& type, std::int64_t size,
                            std::int64_t first_access) const {
  // The recursive query counts from 0 to n - 1 in one statement; n must be at least 1. Prefix "p",
  // n = 3 and first_access 100 give p0, p1 and p2, last used at 100, 101 and 102.
  exec("WITH RECURSIVE i(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM i WHERE n + 1 < " + std::to_string(n) +
       ") INSERT INTO media_cache (normalized_path, variant, media_type, local_path, sha256_identity, size_bytes, "
       "status, last_accessed_at) SELECT '" + prefix + "' || n, 'v', '" + type + "', '" + (root / "none").string() +
       "/' || '" + prefix + "' || n, '" + prefix + "' || n, " + std::to_string(size) + ", 'cached', " +
       std::to_string(first_access) + " + n FROM i");
}

std::string StoreTest::local_path_of(std::int64_t id) const {
  return text("SELECT local_path FROM media_cache WHERE id = " + std::to_string(id)).value_or("");
}

std::int64_t StoreTest::now_unix() const {
  // Reads the manual clock, so the value stands still until a test advances it.
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

MediaRequest StoreTest::request(const std::string& path, std::optional<std::string> url, std::string type,
                                std::optional<std::int64_t> version) const {
  MediaRequest r;
  r.normalized_path = path;
  // The variant is fixed, so the key of a request made here is its path followed by ":v".
  r.variant = "v";
  r.media_type = std::move(type);
  r.version = version;
  r.remote_url = std::move(url);
  return r;
}

}  // namespace media_test
