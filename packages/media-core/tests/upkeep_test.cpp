// Eviction, the temp sweep, access flushes, the timers, usage and limits, clearing and the
// integrity check.
#include <fcntl.h>
#include <sys/stat.h>

#include "cleanup.hpp"
#include "fixture.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace media_test {
namespace {

namespace cleanup = kavdron_media_core::cleanup;
namespace rt = platform::rt;
using kavdron_media_core::CacheLimits;

// Adds an already open store to the base fixture, plus helpers that count rows, turn a task's
// outcome into one comparable string and backdate files.
class UpkeepTest : public StoreTest {
 protected:
  UpkeepTest() { open(); }
  // The condition is pasted into the SQL as it stands, so "1" counts the whole table.
  std::int64_t count(const std::string& where) { return scalar("SELECT COUNT(*) FROM media_cache WHERE " + where); }
  // The store's answer as the page would see it.
  template <class T>
  std::string answer(rt::Task<platform::Result<T, kavdron_media_core::Error>> task) {
    // The task is driven to its end before this returns, so a test may look at the database and
    // the files right after calling answer.
    auto r = rt::block_on(std::move(task));
    if (!r) return "error: " + r.error().display();
    // A void result has no value to serialise, and the other branch would not compile for it, so
    // the choice has to be made at compile time.
    if constexpr (std::is_void_v<T>)
      return "null";
    else
      return platform::json::dump_compact(kavdron_media_core::to_json(*r));
  }
  // Sets a file's modification time to `ago` seconds before the manual wall clock.
  void age(const fs::path& p, std::int64_t ago) {
    // utimensat takes the access time and the modification time together, so both are set. Zero
    // nanoseconds keep the age at whole seconds, which matters for tests one second either side of
    // a bound.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = now_unix() - ago;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // A failed ASSERT leaves this helper only; the calling test carries on, marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
};

TEST_F(UpkeepTest, EvictionStartsOnlyOverTheLimitAndFreesDownToSeventyPercentOldestFirst) {
  // These are the lowest limits the store accepts, which keeps the byte counts in this test as
  // small as they can be.
  shared().set_limits({52428800, 104857600});
  // Exactly at the limit: nothing happens.
  const auto big = insert_row("big", "image", "cached", 52428800 - 300, 50, false, false);
  insert_row("tie-b", "image", "cached", 100, 10);
  insert_row("tie-a", "image", "cached", 100, 10);
  insert_row("young", "image", "cached", 100, 90);
  rt::block_on(store->cleanup());
  EXPECT_EQ(count("1"), 4);

  // The total goes from 52428800 to 52428801. The target is 70% of the limit, not the limit
  // itself, so a single extra byte sets off a large eviction.
  insert_row("one-more", "image", "cached", 1, 95);  // one byte over
  rt::block_on(store->cleanup());
  // To free: 52428801 − 36700160 = 15728641, reached by the 100, 100 and the big one.
  EXPECT_EQ(count("normalized_path IN ('tie-a', 'tie-b', 'big')"), 0);
  // The two ties free 200 bytes, far short of the goal, and the big row then overshoots it, so
  // eviction stops before the younger rows. 100 and 1 byte remain, the 101 checked below.
  EXPECT_EQ(count("normalized_path IN ('young', 'one-more')"), 2);
  EXPECT_FALSE(fs::exists(local_path_of(big)));
  EXPECT_EQ(scalar("SELECT image_size_bytes FROM cache_stats"), 101);
}

TEST_F(UpkeepTest, EvictionTakesBatchesOfAHundredAndSkipsPinnedAndOtherStatuses) {
  insert_many("r", 250, "video", 10, 1000);
  // With an access time of 1, this row and the stale one below would be among the first to go by
  // age; they stay because of the pin and the status.
  insert_row("pinned", "video", "cached", 10, 1, true);
  insert_row("stale", "video", "stale", 10, 1);
  // The 250 rows hold 2500 bytes, far below the million asked for, so the loop ends for want of
  // rows and not because the goal is reached.
  const auto n = rt::block_on(cleanup::evict(store->shared(), "video", 1'000'000));
  EXPECT_EQ(n, 250);  // 100, 100, 50: the third batch is not full, so it stops
  EXPECT_EQ(count("1"), 2);

  // Rising access times make x0 the oldest, so the order of eviction is known.
  for (int i = 0; i < 10; ++i) insert_row("x" + std::to_string(i), "video", "cached", 10, 2000 + i);
  // The paths are read now because evicting a row deletes the record that holds its path.
  const auto x2 = local_path_of(scalar("SELECT id FROM media_cache WHERE normalized_path = 'x2'"));
  const auto x3 = local_path_of(scalar("SELECT id FROM media_cache WHERE normalized_path = 'x3'"));
  // Rows of 10 bytes free 10, 20 and then 30, and the first sum to reach 25 ends the run. The
  // result counts rows, not bytes.
  EXPECT_EQ(rt::block_on(cleanup::evict(store->shared(), "video", 25)), 3);  // stops after the third row
  EXPECT_EQ(count("normalized_path LIKE 'x%'"), 7);
  EXPECT_EQ(count("normalized_path IN ('x0', 'x1', 'x2')"), 0);
  EXPECT_FALSE(fs::exists(x2));
  EXPECT_TRUE(fs::exists(x3));
}

TEST_F(UpkeepTest, APassThatEvictsReloadsTheIndexAndOneThatDoesNotLeavesIt) {
  shared().set_limits({52428800, 104857600});
  insert_row("old", "image", "cached", 52428801, 1, false, false);
  // The ghost entry has no row behind it, so a reload from the table drops it. Whether it is still
  // there afterwards tells if a pass reloaded the index.
  shared().index.insert("ghost:v", kavdron_media_core::IndexEntry{999, "/nowhere", std::nullopt, false});
  rt::block_on(store->cleanup());  // one row over the image limit goes
  EXPECT_EQ(count("1"), 0);
  EXPECT_FALSE(shared().index.get("ghost:v"));

  // The table is empty by now, so the next pass finds nothing over a limit and must leave the
  // index alone.
  shared().index.insert("ghost:v", kavdron_media_core::IndexEntry{999, "/nowhere", std::nullopt, false});
  rt::block_on(store->cleanup());
  EXPECT_TRUE(shared().index.get("ghost:v"));
}

TEST_F(UpkeepTest, TheTempSweepRemovesFilesOlderThanTenMinutesOnly) {
  const fs::path temp = root / "temp";
  write_file(temp / "old.tmp", 1);
  write_file(temp / "young.tmp", 1);
  fs::create_directories(temp / "folder");
  // The bound is 600 seconds, so 601 goes and 599 stays. The folder is far older than that and
  // still survives, as the sweep takes files and not folders.
  age(temp / "old.tmp", 601);
  age(temp / "young.tmp", 599);
  age(temp / "folder", 5000);
  // The sweep is handed the same manual clock that age() counts back from; with the real time
  // these ages would mean nothing.
  rt::block_on(cleanup::clean_temp_files(temp, clock.clocks().wall));
  EXPECT_FALSE(fs::exists(temp / "old.tmp"));
  EXPECT_TRUE(fs::exists(temp / "young.tmp"));
  EXPECT_TRUE(fs::is_directory(temp / "folder"));
  // A temp folder that does not exist yet must pass quietly, since opening the store does not
  // create one.
  rt::block_on(cleanup::clean_temp_files(dir / "no-such-folder", clock.clocks().wall));
}

TEST_F(UpkeepTest, FlushesWriteAtMostFiveHundredIdsAStatementAndPutEverythingBackOnFailure) {
  insert_many("t", 1200, "image", 1, 1);
  const auto first = scalar("SELECT MIN(id) FROM media_cache");
  // The loop relies on the inserted rows having consecutive ids from the first one on.
  for (int i = 0; i < 1200; ++i) shared().index.touch(first + i);
  shared().index.touch(first);  // twice: written once

  // Whichever statement holds this id fails; the ids of statements already run go back too.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF last_accessed_at ON media_cache WHEN OLD.id = " +
       std::to_string(first + 699) + " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  {
    platform::log::Capture logs;
    // At 500 ids a statement, 1200 ids need three statements of 500, 500 and 200, so the refused
    // id can come up after others have already been written.
    rt::block_on(cleanup::flush_touches(store->shared()));
    int warnings = 0;
    for (const auto& r : logs.records())
      if (r.message.starts_with("kavdron-media: access flush failed: ")) ++warnings;
    // The warning is logged once for the whole flush, not once for each statement.
    EXPECT_EQ(warnings, 1);
  }
  // Reading the touched ids also empties the set, so they are put back below for the second flush
  // to find. A size of 1200 and not 1201 shows that the repeated touch was merged.
  auto back = shared().index.take_touched();
  EXPECT_EQ(back.size(), 1200u);
  for (auto id : back) shared().index.touch(id);

  exec("DROP TRIGGER refuse");
  rt::block_on(cleanup::flush_touches(store->shared()));
  EXPECT_TRUE(shared().index.take_touched().empty());
  // All 1200 rows carry a new time, so no id was lost between the failed flush and the retry.
  EXPECT_EQ(count("last_accessed_at > 1200"), 1200);
  EXPECT_EQ(scalar("SELECT image_count FROM cache_stats"), 1200);  // the flush leaves the totals alone
}

TEST_F(UpkeepTest, StartRunsBothTasksAtOnceThenOnTheirIntervalsAndOnlyOnce) {
  // The old temp file gives the first cleanup pass something to remove, and the touched row gives
  // the first flush something to write. Both effects are checked before the clock moves, which
  // proves that the tasks do not wait for a first interval.
  write_file(root / "temp" / "old.tmp", 1);
  age(root / "temp" / "old.tmp", 601);
  const auto id = insert_row("a", "image", "cached", 1, 1, false, false);
  shared().index.touch(id);
  store->start();
  store->start();
  auto& up = shared().upkeep;
  // The counters are waited for because the loops run on their own after start() returns. The ten
  // seconds are just a ceiling for a test that hangs; the intervals follow the manual clock.
  ASSERT_TRUE(up.wait_for(&kavdron_media_core::Upkeep::passes, 1, 10s));
  ASSERT_TRUE(up.wait_for(&kavdron_media_core::Upkeep::flushes, 1, 10s));
  EXPECT_FALSE(fs::exists(root / "temp" / "old.tmp"));
  EXPECT_GT(scalar("SELECT last_accessed_at FROM media_cache"), 1);

  clock.advance(60s);
  ASSERT_TRUE(up.wait_for(&kavdron_media_core::Upkeep::flushes, 2, 10s));
  // Flushes come every 60 seconds and passes every 1800. One flush at the start and 1800 / 60 = 30
  // ticks make 31, so the 29 ticks inside this single jump are made up and not merged into one.
  clock.advance(1740s);  // 1800 s after start
  ASSERT_TRUE(up.wait_for(&kavdron_media_core::Upkeep::passes, 2, 10s));
  ASSERT_TRUE(up.wait_for(&kavdron_media_core::Upkeep::flushes, 31, 10s));  // late ticks fire as soon as possible
  // The loops change these counters, so reading them directly takes their mutex.
  std::lock_guard lock(up.m);
  EXPECT_EQ(up.passes, 2u);  // a second start added no loop
  EXPECT_EQ(up.flushes, 31u);
}

TEST_F(UpkeepTest, UsageAndLimits) {
  EXPECT_EQ(answer(store->usage()),
            R"({"imageSizeBytes":0,"videoSizeBytes":0,"imageCount":0,"videoCount":0,"totalSizeBytes":0,)"
            R"("oldestAccessedAt":null,"newestAccessedAt":null})");
  insert_row("a", "image", "cached", 500, 1234);
  // Were this stale row counted, the size would be 800 and the oldest access 5.
  insert_row("b", "image", "stale", 300, 5);
  EXPECT_EQ(answer(store->usage()),
            R"({"imageSizeBytes":500,"videoSizeBytes":0,"imageCount":1,"videoCount":0,"totalSizeBytes":500,)"
            R"("oldestAccessedAt":1234,"newestAccessedAt":1234})");

  struct Case {
    CacheLimits given, stored;
  };
  // Each limit is raised on its own: -1 becomes 52428800 while the video limit beside it stays as
  // given. Unlike the floors applied at open, the raised values are also written to the row.
  const Case cases[] = {
      {{1000, 1000}, {52428800, 104857600}},
      {{-1, 104857600}, {52428800, 104857600}},
      {{52428801, 104857601}, {52428801, 104857601}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(store->update_limits(c.given)), "null");
    EXPECT_EQ(platform::json::dump_compact(kavdron_media_core::to_json(store->limits())), platform::json::dump_compact(kavdron_media_core::to_json(c.stored)));
    EXPECT_EQ(scalar("SELECT image_limit_bytes FROM cache_settings"), c.stored.image_limit_bytes);
    EXPECT_EQ(scalar("SELECT video_limit_bytes FROM cache_settings"), c.stored.video_limit_bytes);
  }
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON cache_settings BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // Both new limits lie above the floors, so the trigger is the sole reason for the failure. The
  // database has to be written before memory changes, or the two would now disagree.
  EXPECT_NE(answer(store->update_limits({60000000, 200000000})).find("refused by test"), std::string::npos);
  EXPECT_EQ(store->limits(), (CacheLimits{52428801, 104857601}));  // memory keeps the old values
}

TEST_F(UpkeepTest, ClearingTakesEveryUnpinnedRowOfTheTypeAndItsFileOnly) {
  const char* statuses[] = {"pending", "downloading", "cached", "stale", "failed", "corrupted"};
  // Gives each type seven rows, one for each status and a pinned one, after emptying the table so
  // that no case sees leftovers of the one before.
  auto fill = [&] {
    exec("DELETE FROM media_cache");
    for (const char* type : {"image", "video"}) {
      for (const char* st : statuses) insert_row(std::string(type) + "-" + st, type, st, 10);
      insert_row(std::string(type) + "-pinned", type, "cached", 10, 1, true);
    }
    write_file(root / "temp" / "x.tmp", 1);
    // No row points to this file. It survives clearing because the files to delete are found
    // through rows and not by listing the folders.
    write_file(root / "images" / "stray.webp", 1);
  };
  struct Case {
    const char* name;
    std::int64_t images_left, videos_left;
  };
  // One row left means just the pinned one; seven means the type was not touched.
  const Case cases[] = {{"image", 1, 7}, {"video", 7, 1}, {"both", 1, 1}};
  for (const auto& c : cases) {
    fill();
    const auto pinned_file = local_path_of(scalar("SELECT id FROM media_cache WHERE normalized_path = 'image-pinned'"));
    const auto cached_image = local_path_of(scalar("SELECT id FROM media_cache WHERE normalized_path = 'image-cached'"));
    const auto cached_video = local_path_of(scalar("SELECT id FROM media_cache WHERE normalized_path = 'video-cached'"));
    std::string out;
    const std::string kind = c.name;
    // The word "both" is this test's own label; the store takes an empty optional for clearing
    // both types.
    out = answer(store->clear(kind == "both" ? std::nullopt : std::optional<std::string>(kind)));
    EXPECT_EQ(out, "null") << c.name;
    EXPECT_EQ(count("media_type = 'image'"), c.images_left) << c.name;
    EXPECT_EQ(count("media_type = 'video'"), c.videos_left) << c.name;
    EXPECT_EQ(count("is_pinned = 1"), 2) << c.name;
    EXPECT_TRUE(fs::exists(pinned_file));
    EXPECT_EQ(fs::exists(cached_image), c.images_left == 7) << c.name;
    EXPECT_EQ(fs::exists(cached_video), c.videos_left == 7) << c.name;
    EXPECT_TRUE(fs::exists(root / "temp" / "x.tmp"));
    EXPECT_TRUE(fs::exists(root / "images" / "stray.webp"));
    // The two pinned rows hold 20 bytes, and an untouched type adds the 10 of its cached row: 30
    // after clearing one type, 20 after both.
    EXPECT_EQ(scalar("SELECT image_size_bytes + video_size_bytes FROM cache_stats"), 20 + (c.images_left == 7 ? 10 : 0) +
                                                                                         (c.videos_left == 7 ? 10 : 0));
    // The index holds cached and stale rows, so an untouched type adds two entries to the two
    // pinned ones: 4 after clearing one type, 2 after both. The rows were inserted past the store,
    // so clearing must have reloaded the index.
    EXPECT_EQ(shared().index.size(), static_cast<std::size_t>(2 + (c.images_left == 7 ? 2 : 0) + (c.videos_left == 7 ? 2 : 0)));
  }
  fill();
  exec("CREATE TRIGGER refuse BEFORE DELETE ON media_cache BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  EXPECT_NE(answer(store->clear(std::nullopt)).find("refused by test"), std::string::npos);
  EXPECT_EQ(count("1"), 14);  // nothing changed
}

TEST_F(UpkeepTest, IntegrityTakesMissingAndEmptyFilesOutOfService) {
  EXPECT_EQ(answer(store->verify_integrity()), R"({"checked":0,"missing":0,"corrupted":0,"repaired":0})");
  const auto gone = insert_row("gone", "image", "cached", 10);
  const auto empty = insert_row("empty", "image", "cached", 10);
  // Its file will hold 3 bytes against a recorded size of 10 and still passes, because the check
  // looks for missing and empty files and does not compare sizes.
  const auto short_file = insert_row("short", "video", "cached", 10);
  insert_row("pending", "image", "pending", 10, 1, false, false);
  fs::remove(local_path_of(gone));
  write_file(local_path_of(empty), 0);
  write_file(local_path_of(short_file), 3);
  // The rows went straight into the table, so the index has to be loaded before the check can be
  // seen to change it.
  platform::rt::block_on(kavdron_media_core::Shared::reload_index(store->shared()));
  EXPECT_EQ(answer(store->verify_integrity()), R"({"checked":3,"missing":1,"corrupted":1,"repaired":0})");
  // The two faults are treated differently: a missing file makes its row stale and keeps it in the
  // index, while an empty file is deleted, its row marked corrupted and counted, and its entry
  // dropped.
  EXPECT_EQ(*text("SELECT status FROM media_cache WHERE id = " + std::to_string(gone)), "stale");
  EXPECT_EQ(*text("SELECT status FROM media_cache WHERE id = " + std::to_string(empty)), "corrupted");
  EXPECT_EQ(scalar("SELECT corruption_count FROM media_cache WHERE id = " + std::to_string(empty)), 1);
  EXPECT_FALSE(fs::exists(local_path_of(empty)));
  EXPECT_FALSE(shared().index.get("empty:v"));
  EXPECT_TRUE(shared().index.get("gone:v")->stale);
  // Just the short video is still cached, so a second run neither checks nor counts the other two
  // again.
  EXPECT_EQ(answer(store->verify_integrity()), R"({"checked":1,"missing":0,"corrupted":0,"repaired":0})");
  EXPECT_EQ(answer(store->health()),
            R"({"failedEntries":0,"corruptedEntries":1,"pendingEntries":1,"status":"degraded"})");
}

TEST_F(UpkeepTest, HealthCountsByStatusAndGrades) {
  EXPECT_EQ(answer(store->health()),
            R"({"failedEntries":0,"corruptedEntries":0,"pendingEntries":0,"status":"healthy"})");
  // The first of these rows is pinned and still counts. 21 failures are one more than the degraded
  // grade allows.
  for (int i = 0; i < 21; ++i) insert_row("f" + std::to_string(i), "image", "failed", 1, 1, i == 0, false);
  insert_row("p", "image", "pending", 1, 1, false, false);
  insert_row("d", "video", "downloading", 1, 1, false, false);
  insert_row("s", "video", "stale", 1, 1, false, false);
  // The two pending entries are the pending and the downloading row together; the stale row
  // appears in none of the counts.
  EXPECT_EQ(answer(store->health()),
            R"({"failedEntries":21,"corruptedEntries":0,"pendingEntries":2,"status":"critical"})");
}

}  // namespace
}  // namespace media_test
