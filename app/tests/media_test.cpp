// The media commands through rows made as the table makes them, the scheme handler and the
// setup step, over a headless shell with a store in temporary folders.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "app/src/commands/media.hpp"
#include "app/src/lib/row.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/headless/headless.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace media = app_lib::commands::media;
using app_lib::dispatch::Command;
using app_lib::dispatch::row;
using app_lib::dispatch::Run;
using platform::shell::App;

// The rows the table is to hold, argument names in reading order.
constexpr Command kRows[] = {
    row<&media::resolve_media>("resolve_media", Run::Task, {"req", "state"}),
    row<&media::resolve_media_many>("resolve_media_many", Run::Task, {"requests", "state"}),
    row<&media::preload_media>("preload_media", Run::Task, {"requests", "state"}),
    row<&media::get_cache_usage>("get_cache_usage", Run::Task, {"state"}),
    row<&media::get_cache_health>("get_cache_health", Run::Task, {"state"}),
    row<&media::get_cache_limits>("get_cache_limits", Run::Task, {"state"}),
    row<&media::update_cache_limits>("update_cache_limits", Run::Task, {"limits", "state"}),
    row<&media::clear_image_cache>("clear_image_cache", Run::Task, {"state"}),
    row<&media::clear_video_cache>("clear_video_cache", Run::Task, {"state"}),
    row<&media::clear_cache>("clear_cache", Run::Task, {"state"}),
    row<&media::cleanup_cache>("cleanup_cache", Run::Task, {"state"}),
    row<&media::verify_cache_integrity>("verify_cache_integrity", Run::Task, {"state"}),
};

// The constructor builds the app without a store; a test that wants one calls `open`. Home, cache
// and data folders all resolve inside the temporary folder, so tests share no files with each
// other or with the user's account.
class MediaCommands : public ::testing::Test {
 protected:
  MediaCommands() {
    platform::shell::Builder b(backend);
    platform::shell::Context ctx;
    ctx.identifier = "com.kavdron.pos.media-test";
    ctx.environment = {{"HOME", home.string()},
                       {"XDG_CACHE_HOME", (home / "cache").string()},
                       {"XDG_DATA_HOME", (home / "data").string()}};
    auto built = b.build(std::move(ctx));
    // Fatal gtest assertions cannot be used in a constructor, and no test here can run without the
    // app.
    if (!built) std::abort();
    app = *built;
    // An event can come after the command that caused it has answered, so the list is touched only
    // under `m`.
    backend->set_event_observer([this](const platform::shell::headless::EmittedEvent& e) {
      std::lock_guard lock(m);
      events.push_back(e.event + " " + e.payload.text());
    });
  }
  // A fatal assertion here returns from this helper only; the calling test goes on.
  void open() {
    auto r = media::open(app, *app.cache_dir(), *app.data_dir());
    ASSERT_TRUE(r) << r.error();
  }
  // Looks the name up in `kRows`, not in the dispatcher's table, and runs the row's task to its
  // end on the test thread. The result is the task's return value, so the `Invoke` gets a default
  // `Reply`.
  platform::shell::CommandResult call(std::string_view name, std::string args) {
    for (const auto& r : kRows) {
      if (r.name != name) continue;
      platform::shell::Invoke inv(1, std::string(name), std::move(args), "main", app, platform::shell::Reply());
      return platform::rt::block_on(r.task(r, inv));
    }
    // An unknown name fails the test, yet the caller still gets an error result it can print.
    ADD_FAILURE() << name;
    return platform::shell::fail("no row");
  }
  // Success is the bare JSON; an error gets the prefix `err `, so the two cannot be confused in a
  // comparison.
  static std::string text(const platform::shell::CommandResult& r) { return r ? r->text() : "err " + r.error().text(); }

  // Members are built in this order before the constructor body runs: `home` needs `tmp`, and the
  // body needs both `home` and `backend`.
  kv_test::TempDir tmp{"kv-app-media"};
  fs::path home = tmp.path();
  std::shared_ptr<platform::shell::headless::HeadlessBackend> backend =
      std::make_shared<platform::shell::headless::HeadlessBackend>();
  App app;
  std::mutex m;
  std::vector<std::string> events;
};

// With no store registered, a call with bad arguments still reports the argument. Limits without
// `videoLimitBytes` give the missing field, not the missing state, so decoding comes before the
// state lookup.
TEST_F(MediaCommands, WithoutAStoreEveryCommandReadsItsArgumentsThenNamesTheState) {
  EXPECT_EQ(text(call("get_cache_usage", "{}")),
            R"(err "state not managed for field `state` on command `get_cache_usage`")");
  EXPECT_EQ(text(call("update_cache_limits", R"({"limits":{"imageLimitBytes":1}})")),
            R"(err "invalid args `limits` for command `update_cache_limits`: missing field `videoLimitBytes`")");
  EXPECT_EQ(text(call("resolve_media", R"({"req":{"normalizedPath":"p","variant":"v","mediaType":"image","version":1.5}})")),
            R"(err "invalid args `req` for command `resolve_media`: invalid type: floating point `1.5`, expected i64")");
}

TEST_F(MediaCommands, WithAStoreTheyAnswerInThePagesTerms) {
  open();
  EXPECT_TRUE(app.state<kavdron_media_core::MediaStore>());
  // The limits of a new store: 262144000 is 250 MiB for images and 524288000 is 500 MiB for
  // videos.
  EXPECT_EQ(text(call("get_cache_limits", "{}")), R"({"imageLimitBytes":262144000,"videoLimitBytes":524288000})");
  EXPECT_EQ(text(call("update_cache_limits", R"({"limits":{"imageLimitBytes":1000,"videoLimitBytes":1000}})")), "null");
  // Limits that are too small are accepted but raised to a floor: 1000 becomes 52428800 (50 MiB)
  // for images and 104857600 (100 MiB) for videos.
  EXPECT_EQ(text(call("get_cache_limits", "{}")), R"({"imageLimitBytes":52428800,"videoLimitBytes":104857600})");
  EXPECT_EQ(text(call("resolve_media_many", R"({"requests":[]})")), "[]");
  EXPECT_EQ(text(call("preload_media", R"({"requests":[]})")), "null");
  EXPECT_EQ(text(call("get_cache_health", "{}")),
            R"({"failedEntries":0,"corruptedEntries":0,"pendingEntries":0,"status":"healthy"})");
  EXPECT_EQ(text(call("verify_cache_integrity", "{}")), R"({"checked":0,"missing":0,"corrupted":0,"repaired":0})");
  // On an empty store there is nothing to remove, and that still counts as success.
  for (const char* c : {"clear_image_cache", "clear_video_cache", "clear_cache", "cleanup_cache"})
    EXPECT_EQ(text(call(c, "{}")), "null") << c;

  // The lookup answers a miss without waiting for the download it starts. `version` may be left
  // out, though a fractional one is refused.
  EXPECT_EQ(text(call("resolve_media", R"({"req":{"normalizedPath":"products/abc.webp","variant":"v","mediaType":"image"}})")),
            R"({"localPath":null,"remoteUrl":null,"status":"miss"})");
  // The download fails at once without a URL; its event follows the answer.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls until an event arrives or ten seconds pass. The lock is given up on each round before
  // yielding, or the observer could never append. A timeout leaves the list empty, and the size
  // check below reports it.
  for (;;) {
    {
      std::lock_guard lock(m);
      if (!events.empty() || std::chrono::steady_clock::now() > give_up) break;
    }
    std::this_thread::yield();
  }
  // Held to the end of the test, so a late event cannot change the list while it is read.
  std::lock_guard lock(m);
  ASSERT_EQ(events.size(), 1u);
  // The key is the path and the variant joined by a colon: `products/abc.webp` and `v` give
  // `products/abc.webp:v`.
  EXPECT_EQ(events[0], R"(media-cache-error {"error":"kavdron-media: download failed for products/abc.webp: )"
                       R"(No remote URL","key":"products/abc.webp:v"})");
}

// No store is opened here: the handler finds files by folder alone, mapping the URL's path to the
// same path under `kavdron_media` in the cache folder.
TEST_F(MediaCommands, TheSchemeServesTheApplicationsCacheFolder) {
  const auto dir = *app.cache_dir() / "kavdron_media" / "images" / "ab";
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // handler reads them.
  std::ofstream(dir / "x.webp") << "RIFF";
  // The range asks for two bytes, but the expected answer is the whole file with status 200 and
  // not a partial 206.
  auto hit = media::serve(app, {"kavdron-media://localhost/images/ab/x.webp", "GET", {{"Range", "bytes=0-1"}}, ""});
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.body, "RIFF");
  ASSERT_EQ(hit.headers.size(), 4u);
  // Checked by position, so the order of the headers is part of what this test fixes.
  EXPECT_EQ(hit.headers[1], (std::pair<std::string, std::string>{"Content-Length", "4"}));
  auto miss = media::serve(app, {"kavdron-media://localhost/images/ab/none.webp", "POST", {}, "body"});
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(miss.body, "Not Found");
}

TEST_F(MediaCommands, ANonDatabaseFileLeavesNoStoreRegistered) {
  // An output stream creates a file but not its folder, so the data folder has to be there first.
  fs::create_directories(*app.data_dir());
  // 4096 bytes of `x` lack the header SQLite expects at the start of a database, so opening it
  // fails with SQLite's own message.
  std::ofstream(*app.data_dir() / "media_cache.db") << std::string(4096, 'x');
  auto r = media::open(app, *app.cache_dir(), *app.data_dir());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("file is not a database"), std::string::npos) << r.error();
  // A failed open must register nothing; the commands then answer just as if no open had been
  // tried.
  EXPECT_FALSE(app.state<kavdron_media_core::MediaStore>());
  EXPECT_EQ(text(call("get_cache_usage", "{}")),
            R"(err "state not managed for field `state` on command `get_cache_usage`")");
}

}  // namespace
