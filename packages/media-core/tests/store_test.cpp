// Opening the store: folders, schema, triggers, migration, limits and the index load.
#include "cache_db.hpp"
#include "fixture.hpp"
#include "platform/log/log.hpp"

namespace media_test {
namespace {

using kavdron_media_core::CacheLimits;

// The defaults are checked twice, through limits() and in the stored row, so memory and database
// must agree from the first open. 262144000 is 250 × 1024 × 1024 and 524288000 is 500 × 1024 ×
// 1024.
TEST_F(StoreTest, FirstStartCreatesTheRootAndTheDatabaseOnlyWithDefaults) {
  open();
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_regular_file(db_path));
  // Opening leaves the subfolders uncreated, so code that writes into one cannot count on it being
  // there after a first start.
  for (const char* sub : {"images", "videos", "temp"}) EXPECT_FALSE(fs::exists(root / sub)) << sub;
  EXPECT_EQ(store->limits(), (CacheLimits{262144000, 524288000}));
  EXPECT_EQ(scalar("SELECT image_limit_bytes FROM cache_settings WHERE id = 1"), 262144000);
  EXPECT_EQ(scalar("SELECT video_limit_bytes FROM cache_settings WHERE id = 1"), 524288000);
  EXPECT_EQ(scalar("SELECT image_size_bytes + video_size_bytes + image_count + video_count FROM cache_stats"), 0);
  EXPECT_EQ(*text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(shared().index.size(), 0u);
}

// The floors are 52428800 (50 × 1024 × 1024) for images and 104857600 for videos. A stored 1000 is
// used as 52428800 while the row still reads 1000, so the raise has to happen again at each open.
TEST_F(StoreTest, StoredLimitsAtOrBelowTheFloorsAreRaisedInMemoryOnly) {
  struct Case {
    std::int64_t image, video;
    CacheLimits used;
  };
  // The cases run from below the floors, through negative and zero, to exactly at them and one
  // byte above. 52428801 comes back unchanged, so a floor acts as a minimum and not as a step.
  const Case cases[] = {
      {1000, 1000, {52428800, 104857600}},
      {-5, 0, {52428800, 104857600}},
      {52428800, 104857600, {52428800, 104857600}},
      {52428801, 104857601, {52428801, 104857601}},
  };
  open();
  for (const auto& c : cases) {
    // Limits are taken from the row while opening, so a case needs a close, an edit and a fresh
    // open to have an effect.
    store.reset();
    exec("UPDATE cache_settings SET image_limit_bytes = " + std::to_string(c.image) +
         ", video_limit_bytes = " + std::to_string(c.video));
    open();
    EXPECT_EQ(store->limits(), c.used) << c.image;
    EXPECT_EQ(scalar("SELECT image_limit_bytes FROM cache_settings"), c.image);
  }
}

// The single image row takes its total from 1000 to 1500 and then to 0 once it leaves the cached
// status, which shows that the triggers follow status changes as well as inserts, resizes and
// deletes.
TEST_F(StoreTest, TriggersKeepTheTotalsOfCachedRowsOnly) {
  open();
  const auto id = insert_row("a", "image", "cached", 1000);
  EXPECT_EQ(scalar("SELECT image_size_bytes FROM cache_stats"), 1000);
  EXPECT_EQ(scalar("SELECT image_count FROM cache_stats"), 1);
  exec("UPDATE media_cache SET last_accessed_at = 5 WHERE id = " + std::to_string(id));  // neither status nor size
  EXPECT_EQ(scalar("SELECT image_size_bytes FROM cache_stats"), 1000);
  exec("UPDATE media_cache SET size_bytes = 1500 WHERE id = " + std::to_string(id));
  EXPECT_EQ(scalar("SELECT image_size_bytes FROM cache_stats"), 1500);
  exec("UPDATE media_cache SET status = 'stale' WHERE id = " + std::to_string(id));
  EXPECT_EQ(scalar("SELECT image_size_bytes + image_count FROM cache_stats"), 0);
  // Subtracting the size a second time here would leave the total at -1500.
  exec("DELETE FROM media_cache WHERE id = " + std::to_string(id));  // a stale row was not counted
  EXPECT_EQ(scalar("SELECT image_size_bytes + image_count FROM cache_stats"), 0);
  insert_row("b", "video", "cached", 700);
  EXPECT_EQ(scalar("SELECT video_size_bytes FROM cache_stats"), 700);
  EXPECT_EQ(scalar("SELECT image_size_bytes FROM cache_stats"), 0);
  exec("DELETE FROM media_cache WHERE normalized_path = 'b'");
  EXPECT_EQ(scalar("SELECT video_size_bytes + video_count FROM cache_stats"), 0);
}

TEST_F(StoreTest, AnOldDatabaseGainsLastFailedAtOnce) {
  // SQLite creates a missing database file but not missing folders, and no store has been opened
  // yet to make them.
  fs::create_directories(db_path.parent_path());
  {
    // The table as it was before the column existed.
    std::string old = kavdron_media_core::cache_db::kSchema;
    // The connection closes at the end of this block, before the store opens the same file.
    auto c = platform::sqlite::Connection::open(db_path);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec(old));
    // This row stands for a download cut off when its process ended; without a reset at open it
    // would keep a status that no running task stands behind.
    ASSERT_TRUE(c->exec("INSERT INTO media_cache (normalized_path, variant, media_type, local_path, sha256_identity, "
                        "status) VALUES ('p', 'v', 'image', '/x', 'h', 'downloading')"));
  }
  open();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('media_cache') WHERE name = 'last_failed_at'"), 1);
  // The highest cid belongs to the last column, where ALTER TABLE ADD COLUMN puts a new one.
  EXPECT_EQ(*text("SELECT name FROM pragma_table_info('media_cache') ORDER BY cid DESC LIMIT 1"), "last_failed_at");
  EXPECT_EQ(*text("SELECT status FROM media_cache"), "pending");  // left downloading by an earlier run
  store.reset();
  open();  // a second ALTER would fail with a duplicate column
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('media_cache') WHERE name = 'last_failed_at'"), 1);
}

TEST_F(StoreTest, OpenLoadsCachedAndStaleRowsIntoTheIndex) {
  open();
  insert_row("a", "image", "cached", 10, 1000, false, true, "b");
  const auto stale = insert_row("s", "image", "stale", 10);
  // None of these four statuses may reach the index, so six rows in the table give an index of
  // two.
  for (const char* st : {"pending", "downloading", "failed", "corrupted"}) insert_row(st, "image", st, 10);
  exec("UPDATE media_cache SET version = 4 WHERE id = " + std::to_string(stale));
  // The rows were written straight to the table, past the store, and the index learns of them when
  // the store opens again.
  store.reset();
  open();
  auto& index = shared().index;
  EXPECT_EQ(index.size(), 2u);
  auto a = index.get("a:b");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->stale);
  EXPECT_FALSE(a->version);
  auto s = index.get("s:v");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->stale);
  EXPECT_EQ(s->version, 4);
}

TEST_F(StoreTest, AFailingIndexLoadLeavesAWorkingStoreAndOneWarning) {
  open();
  insert_row("a", "image", "cached", 10);
  // The reload's query names local_path; nothing else that open runs does.
  store.reset();
  exec("ALTER TABLE media_cache RENAME COLUMN local_path TO where_it_is");
  // Capturing has to begin before the open, since the warning is logged during it.
  platform::log::Capture logs;
  auto reopened = try_open();
  ASSERT_TRUE(reopened) << reopened.error().display();
  EXPECT_EQ((*reopened)->shared()->index.size(), 0u);
  int warnings = 0;
  for (const auto& r : logs.records())
    if (r.message.starts_with("kavdron-media: index reload failed: ")) {
      ++warnings;
      EXPECT_EQ(r.target, "kavdron_media_core::store");
    }
  EXPECT_EQ(warnings, 1);
}

TEST_F(StoreTest, OpenFailsWithTheCauseWhenTheFileIsNotADatabaseOrAFolderIsInTheWay) {
  fs::create_directories(db_path.parent_path());
  // A SQLite file starts with a fixed 16-byte text, and a file of other bytes is rejected once
  // SQLite reads that header.
  write_file(db_path, 4096);  // 'x' bytes: not a database
  auto r = try_open();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("file is not a database"), std::string::npos) << r.error().display();

  // With the bad database gone, the second failure can come only from the blocked root.
  fs::remove(db_path);
  fs::create_directories(root.parent_path());
  fs::remove_all(root);
  write_file(root, 1);  // a file where the root folder should be
  auto blocked = try_open();
  ASSERT_FALSE(blocked);
  // Here a non-empty cause is enough; no wording is fixed.
  EXPECT_FALSE(blocked.error().display().empty());
}

}  // namespace
}  // namespace media_test
