// Resolving requests: the index path, version conflicts, broken files and the retry back-off.
#include <thread>

#include "download.hpp"
#include "fixture.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/runtime.hpp"
#include "resolve.hpp"
#include "tests/support/http_server.hpp"

namespace media_test {
namespace {

using kv_test::ScriptedResponse;
namespace download = kavdron_media_core::download;
namespace resolve_ns = kavdron_media_core::resolve;

// Adds a server whose "/item" answers with ten bytes, while the cached file a test starts from has
// three. Most tests put a row in place through cached_item, resolve "item" and then look at the
// answer, the sink and the in-flight set.
class ResolveTest : public StoreTest {
 protected:
  ResolveTest() {
    cdn.start();
    cdn.on("/item", ScriptedResponse::text(200, "NEWVERSION"));
    open();
  }
  kavdron_media_core::MediaResponse resolve(const MediaRequest& r) {
    auto out = platform::rt::block_on(store->resolve(r));
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : kavdron_media_core::MediaResponse{};
  }
  bool downloading(const std::string& key) {
    std::lock_guard lock(shared().in_flight_mu);
    // Also true while the key is only queued and waits for a permit.
    return shared().in_flight.count(key) > 0;
  }
  std::string url_of(std::int64_t id) { return shared().url_style.to_url(root, local_path_of(id)); }
  // A cached row of version `version`, known to the index as the open would load it.
  std::int64_t cached_item(std::optional<std::int64_t> version) {
    const auto id = insert_row("item", "image", "cached", 3);
    // The update has no WHERE clause, so it sets the version of each row in the table; tests call
    // this while "item" is the only one.
    if (version) exec("UPDATE media_cache SET version = " + std::to_string(*version));
    // The row was written beside the store, so the index does not know it until this reload.
    platform::rt::block_on(kavdron_media_core::Shared::reload_index(store->shared()));
    return id;
  }

  kv_test::HttpServer cdn;
};

TEST_F(ResolveTest, AVersionConflictAnswersStaleWithTheOldFileAndDownloadsTheNewOne) {
  const auto id = cached_item(2);
  const std::string old_url = url_of(id);
  // The cached file has version 2 and the request asks for 3. The caller gets the old file at once
  // and the URL of the new one, without waiting for the download.
  auto r = resolve(request("item", cdn.url("/item"), "image", 3));
  EXPECT_EQ(r.status, "stale");
  EXPECT_EQ(r.local_path, old_url);
  EXPECT_EQ(r.remote_url, cdn.url("/item"));
  EXPECT_TRUE(shared().index.get("item:v")->stale);
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(cdn.request_count(), 1u);
  auto after = resolve(request("item", cdn.url("/item"), "image", 3));
  // The same request no longer conflicts, so the download must have stored version 3.
  EXPECT_EQ(after.status, "hit");
  EXPECT_EQ(after.local_path, old_url);  // the name depends on the key only
}

TEST_F(ResolveTest, AMissingVersionOnEitherSideNeverConflicts) {
  cached_item(std::nullopt);
  // First the row has no version and the request asks for 7; below, the row has 5 and the request
  // names none. Neither is a conflict, so the server is not asked.
  EXPECT_EQ(resolve(request("item", cdn.url("/item"), "image", 7)).status, "hit");
  exec("UPDATE media_cache SET version = 5");
  platform::rt::block_on(kavdron_media_core::Shared::reload_index(store->shared()));
  EXPECT_EQ(resolve(request("item", cdn.url("/item"))).status, "hit");
  EXPECT_EQ(cdn.request_count(), 0u);
}

TEST_F(ResolveTest, ADeletedOrEmptiedFileIsAMissAndADownload) {
  for (bool empty : {false, true}) {
    // Removes the row that the first round's download left, so cached_item starts again from a
    // single new one.
    exec("DELETE FROM media_cache");
    const auto id = cached_item(std::nullopt);
    // Row and index still call the file cached, so only a look at the file itself can find it gone
    // or empty.
    const fs::path file = local_path_of(id);
    if (empty) write_file(file, 0);
    else fs::remove(file);
    // Events add up over both rounds, so the wait is for one more than before.
    const auto before = sink->events().size();
    auto r = resolve(request("item", cdn.url("/item")));
    EXPECT_EQ(r.status, "miss") << empty;
    EXPECT_FALSE(r.local_path);
    ASSERT_TRUE(sink->wait_for(before + 1));
    EXPECT_EQ(sink->events().back().kind, "cached");
    while (downloading("item:v")) std::this_thread::yield();
  }
  EXPECT_EQ(cdn.request_count(), 2u);
}

TEST_F(ResolveTest, ABrokenFileLeavesTheRowStaleAndTheIndexWithoutTheEntryUntilTheDownload) {
  // Replaces the normal answer, so the state between the miss and the end of the download holds
  // still long enough to be checked.
  cdn.on("/item", ScriptedResponse::stall());  // the download never settles during the test
  const auto id = cached_item(std::nullopt);
  fs::remove(local_path_of(id));
  EXPECT_EQ(resolve(request("item", cdn.url("/item"))).status, "miss");
  // With the entry gone from the index, a second resolve could not hand out the missing file from
  // memory.
  EXPECT_FALSE(shared().index.get("item:v"));
  EXPECT_TRUE(downloading("item:v"));
  cdn.stop();
}

TEST_F(ResolveTest, TheBackOffWindowDoublesFromSixtySecondsUpToAnHour) {
  struct Case {
    std::int64_t attempts;
    std::optional<std::int64_t> ago;
    bool inside;
  };
  // The window is 60 s times two for each attempt after the first, at most 3600: one attempt gives
  // 60, three give 240, six give 1920, and seven would give 3840 but are capped. The end is
  // outside, so 239 s is inside after three attempts and 240 s is not. No attempts or no failure
  // time means no back-off. A failure 50 s in the future, as after a clock change, counts as
  // inside.
  const Case cases[] = {
      {0, 10, false},  {1, 59, true},     {1, 60, false},   {2, std::nullopt, false}, {3, 100, true},
      {3, 239, true},  {3, 240, false},   {6, 1919, true},  {7, 3599, true},          {10, 3599, true},
      {10, 3600, false}, {40, 3600, false}, {1, -50, true},
  };
  const std::int64_t now = 1'700'000'000;
  for (const auto& c : cases) {
    kavdron_media_core::cache_db::rows::CacheRow row;
    row.failed_attempts = c.attempts;
    if (c.ago) row.last_failed_at = now - *c.ago;
    EXPECT_EQ(resolve_ns::in_backoff(row, now), c.inside) << c.attempts << " attempts, " << c.ago.value_or(-1) << " s ago";
  }
}

TEST_F(ResolveTest, InsideTheBackOffNothingIsFetchedAndAfterItAgain) {
  insert_row("item", "image", "pending", 0, 1000, false, false);
  // Three failures give a window of 240 s, and 100 s of it have passed.
  exec("UPDATE media_cache SET failed_attempts = 3, last_failed_at = " + std::to_string(now_unix() - 100));
  auto r = resolve(request("item", cdn.url("/item")));
  EXPECT_EQ(r.status, "failed");
  EXPECT_FALSE(r.local_path);
  // The remote URL is still answered, so the caller can load the image itself meanwhile.
  EXPECT_EQ(r.remote_url, cdn.url("/item"));
  EXPECT_FALSE(downloading("item:v"));

  clock.advance(140s);  // 240 s after the failure
  // 240 s is the first moment outside the window, so the download starts again.
  EXPECT_EQ(resolve(request("item", cdn.url("/item"))).status, "miss");
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(cdn.request_count(), 1u);
}

TEST_F(ResolveTest, AConflictInsideTheBackOffIsStaleWithoutADownload) {
  cached_item(2);
  // Ten failures reach the cap of 3600 s, so one second is left. The manual clock stands still, so
  // that second cannot run out during the test. The failures are written after the index was
  // loaded, so the resolve can learn of them only from the row.
  exec("UPDATE media_cache SET failed_attempts = 10, last_failed_at = " + std::to_string(now_unix() - 3599));
  auto r = resolve(request("item", cdn.url("/item"), "image", 3));
  EXPECT_EQ(r.status, "stale");
  EXPECT_TRUE(r.local_path);
  EXPECT_FALSE(downloading("item:v"));
  // The conflict is recorded in the row even though nothing is fetched.
  EXPECT_EQ(*text("SELECT status FROM media_cache"), "stale");
}

TEST_F(ResolveTest, ListsResolveInOrderAndStopAtTheFirstDatabaseError) {
  auto empty = platform::rt::block_on(store->resolve_many({}));
  ASSERT_TRUE(empty);
  // An empty list is a success and is written as an empty array, not as null.
  EXPECT_EQ(platform::json::dump_compact(kavdron_media_core::to_json(*empty)), "[]");
  EXPECT_TRUE(platform::rt::block_on(store->preload({})));

  cached_item(2);
  // The trigger refuses updates but lets inserts through. The first request has no row to update,
  // while the version conflict of the second has to mark its row stale and so meets the error.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON media_cache BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // The stalled answer keeps "first:v" in flight until the check at the end.
  cdn.on("/first", ScriptedResponse::stall());
  auto failed = platform::rt::block_on(
      store->resolve_many({request("first", cdn.url("/first")), request("item", cdn.url("/item"), "image", 3)}));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("refused by test"), std::string::npos) << failed.error().display();
  EXPECT_TRUE(downloading("first:v"));  // the first request's effect stays
  cdn.stop();
}

}  // namespace
}  // namespace media_test
