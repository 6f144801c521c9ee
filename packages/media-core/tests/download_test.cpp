// Downloads against a CDN of our own on 127.0.0.1.
#include <regex>
#include <thread>

#include "download.hpp"
#include "fixture.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace media_test {
namespace {

using kv_test::ScriptedResponse;
namespace download = kavdron_media_core::download;

// Joins the fixture's store with a scripted HTTP server. resolve uses the store's public call and
// so respects the back-off, while fetch queues the download directly. The store's start is not
// called, so no background pass changes rows or the index while a test looks at them.
class DownloadTest : public StoreTest {
 protected:
  DownloadTest() {
    cdn.start();
    open();
  }
  kavdron_media_core::MediaResponse resolve(const MediaRequest& r) {
    auto out = platform::rt::block_on(store->resolve(r));
    // An error fails the test and is answered with an empty response, so the test can go on
    // without reading a value that is not there.
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : kavdron_media_core::MediaResponse{};
  }
  // Downloads the request now, past any back-off, and waits for its outcome.
  SinkEvent fetch(const MediaRequest& r) {
    // Events are only appended, so the first one after this count belongs to this request,
    // provided no other download is running.
    const auto before = sink->events().size();
    download::enqueue(store->shared(), r);
    EXPECT_TRUE(sink->wait_for(before + 1));
    // The key leaves the in-flight set just after the event; a spin of microseconds.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // Without this wait, a second fetch of the same key could find it still marked as in flight.
    // The time limit keeps a stuck key from hanging the test.
    for (;;) {
      {
        std::lock_guard lock(shared().in_flight_mu);
        if (shared().in_flight.empty() || std::chrono::steady_clock::now() > give_up) break;
      }
      // The lock is released by now, so the download can take it to remove its key.
      std::this_thread::yield();
    }
    return sink->events().at(before);
  }
  // A temp folder that was never created counts as empty too.
  bool temp_empty() const { return !fs::exists(root / "temp") || fs::is_empty(root / "temp"); }

  kv_test::HttpServer cdn;
};

TEST_F(DownloadTest, AMissDownloadsAnnouncesAndIsThenAHitWithoutTheDatabase) {
  cdn.on("/a.webp", ScriptedResponse::text(200, "WEBPDATA", "image/webp"));
  auto r = request("products/a.webp", cdn.url("/a.webp"));
  auto first = resolve(r);
  EXPECT_EQ(first.status, "miss");
  EXPECT_EQ(first.remote_url, cdn.url("/a.webp"));
  ASSERT_TRUE(sink->wait_for(1));
  const auto e = sink->events()[0];
  EXPECT_EQ(e.kind, "cached");
  EXPECT_EQ(e.key, "products/a.webp:v");
  // The file name comes from the key, not from the URL or the body. The identity is 64 hex digits,
  // and its first two name the folder.
  const std::string id = download::identity("products/a.webp:v");
  EXPECT_EQ(e.text, "kavdron-media://localhost/images/" + id.substr(0, 2) + "/" + id + ".webp");
  EXPECT_TRUE(std::regex_match(e.text, std::regex("kavdron-media://localhost/images/[0-9a-f]{2}/[0-9a-f]{64}\\.webp")));

  const auto req = cdn.requests().at(0);
  EXPECT_EQ(req.header("User-Agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/136.0.0.0 Safari/537.36");
  EXPECT_EQ(req.header("Accept"), "*/*");
  EXPECT_FALSE(req.header("Range"));

  EXPECT_EQ(*text("SELECT status FROM media_cache"), "cached");
  // "WEBPDATA" is eight bytes; the row and the image total must both say so.
  EXPECT_EQ(scalar("SELECT size_bytes FROM media_cache"), 8);
  EXPECT_EQ(*text("SELECT mime_type FROM media_cache"), "image/webp");
  EXPECT_EQ(*text("SELECT sha256_identity FROM media_cache"), id);
  EXPECT_EQ(scalar("SELECT image_size_bytes FROM cache_stats"), 8);

  exec("DELETE FROM media_cache");  // the file stays; the index alone answers
  auto again = resolve(r);
  EXPECT_EQ(again.status, "hit");
  EXPECT_EQ(again.local_path, e.text);
  EXPECT_FALSE(again.remote_url);
  // Still one request, so the second resolve was answered without the server.
  EXPECT_EQ(cdn.request_count(), 1u);
  // The hit left one touched entry in the index, and no flush loop runs here that could take it
  // first.
  EXPECT_EQ(shared().index.take_touched().size(), 1u);
}

TEST_F(DownloadTest, RequestsWhileADownloadRunsStartNoSecond) {
  auto slow = ScriptedResponse::text(200, "DATA");
  // The delay keeps the first download running while the next two resolves arrive, so they meet a
  // key in flight.
  slow.delay = 300ms;
  cdn.on("/slow.webp", slow);
  auto r = request("slow", cdn.url("/slow.webp"));
  EXPECT_EQ(resolve(r).status, "miss");
  EXPECT_EQ(resolve(r).status, "miss");
  auto as_video = r;
  as_video.media_type = "video";  // the same key whatever the type
  EXPECT_EQ(resolve(as_video).status, "miss");
  ASSERT_TRUE(sink->wait_for(1));
  // A hit right after the event shows that the index has the file before the sink is told of it.
  EXPECT_EQ(resolve(r).status, "hit");
  EXPECT_EQ(cdn.request_count(), 1u);
  EXPECT_EQ(sink->events().size(), 1u);
}

TEST_F(DownloadTest, TheByteLimitHoldsForAnnouncedAndStreamedBodies) {
  // Set on the shared state directly, because update_limits would raise these values to the
  // floors.
  shared().set_limits({1000, 1000});  // below the floors, so the bodies stay small
  cdn.on("/exact", ScriptedResponse::text(200, std::string(1000, 'e')));
  cdn.on("/over", ScriptedResponse::text(200, std::string(1001, 'o')));
  ScriptedResponse chunked;
  // 600 + 401 is 1001 bytes, one over the limit. Each chunk alone fits, so the running total has
  // to be checked while the body streams in.
  chunked.chunks = {std::string(600, 'c'), std::string(401, 'c')};
  cdn.on("/chunked", chunked);

  // A body of exactly the limit is still accepted.
  EXPECT_EQ(fetch(request("exact", cdn.url("/exact"))).kind, "cached");
  EXPECT_EQ(scalar("SELECT size_bytes FROM media_cache WHERE normalized_path = 'exact'"), 1000);

  for (const char* path : {"/over", "/chunked"}) {
    auto r = request(path, cdn.url(path));
    // Taken before the fetch, to check afterwards that the refused body left neither a temp file
    // nor a final one.
    const auto final_path = download::paths_for(root, r).final_path;
    auto e = fetch(r);
    EXPECT_EQ(e.kind, "failed");
    EXPECT_EQ(e.text, "kavdron-media: download failed for " + std::string(path) + ": " + cdn.url(path) +
                          " is larger than the cache limit");
    EXPECT_TRUE(temp_empty()) << path;
    EXPECT_FALSE(fs::exists(final_path)) << path;
  }
}

TEST_F(DownloadTest, FailuresNameTheirCause) {
  // A 204 and an empty 200 must fail alike, since a file of zero bytes would count as broken on
  // the next look.
  cdn.on("/none", ScriptedResponse::text(204, ""));
  cdn.on("/empty", ScriptedResponse::text(200, ""));
  cdn.on("/gone", ScriptedResponse::text(404, "no such image"));
  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"/none", "Empty response for " + cdn.url("/none")},
      {"/empty", "Empty response for " + cdn.url("/empty")},
      {"/gone", "HTTP 404 Not Found for " + cdn.url("/gone")},
  };
  for (const auto& c : cases) {
    auto e = fetch(request(c.path, cdn.url(c.path)));
    EXPECT_EQ(e.kind, "failed");
    EXPECT_EQ(e.text, "kavdron-media: download failed for " + std::string(c.path) + ": " + c.error);
    // Each path is a key of its own with a single failure so far, so its row is still pending.
    EXPECT_EQ(*text("SELECT status FROM media_cache WHERE normalized_path = '" + std::string(c.path) + "'"), "pending");
  }
  EXPECT_TRUE(temp_empty());
}

TEST_F(DownloadTest, ThreeFailuresMakeTheRowFailedAndASuccessResetsIt) {
  // The answers are served in order: three errors, then a success on the fourth request.
  cdn.on("/flaky", std::vector<ScriptedResponse>{ScriptedResponse::text(500, "a"), ScriptedResponse::text(500, "b"),
                                                 ScriptedResponse::text(500, "c"), ScriptedResponse::text(200, "OK")});
  auto r = request("flaky", cdn.url("/flaky"));
  const char* after[] = {"pending", "pending", "failed"};
  for (int i = 0; i < 3; ++i) {
    // fetch is needed here: after the first failure a resolve would fall inside the back-off and
    // send no request.
    EXPECT_EQ(fetch(r).kind, "failed");
    EXPECT_EQ(*text("SELECT status FROM media_cache"), after[i]);
    EXPECT_EQ(scalar("SELECT failed_attempts FROM media_cache"), i + 1);
  }
  EXPECT_TRUE(text("SELECT last_failed_at FROM media_cache"));
  EXPECT_EQ(fetch(r).kind, "cached");
  // The success clears both the count and the failure time, so no back-off remains for this key.
  EXPECT_EQ(scalar("SELECT failed_attempts FROM media_cache"), 0);
  EXPECT_FALSE(text("SELECT last_failed_at FROM media_cache"));
}

TEST_F(DownloadTest, NoRemoteUrlReportsAnErrorAndLeavesNoRow) {
  auto r = request("products/abc.webp");
  // The second round shows that a failure without a URL starts no back-off: with no row there is
  // nowhere to keep a count, so the error is reported again.
  for (int i = 1; i <= 2; ++i) {
    auto res = resolve(r);
    EXPECT_EQ(res.status, "miss");
    EXPECT_FALSE(res.remote_url);
    ASSERT_TRUE(sink->wait_for(static_cast<std::size_t>(i)));
  }
  for (const auto& e : sink->events()) {
    EXPECT_EQ(e.kind, "failed");
    EXPECT_EQ(e.text, "kavdron-media: download failed for products/abc.webp: No remote URL");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM media_cache"), 0);
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreFetchedAlsoAfterARedirect) {
  const fs::path local = dir / "secret.txt";
  // The file really exists, so a client that accepted the file scheme would have something to copy
  // and the test would notice.
  write_file(local, 10);
  ScriptedResponse redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "file://" + local.string()}};
  cdn.on("/redirect", redirect);
  // The first URL is refused as given, the second only after the server has answered with the
  // redirect. Both use the same key.
  for (const std::string& url : {"file://" + local.string(), cdn.url("/redirect")}) {
    auto e = fetch(request("leak", url));
    EXPECT_EQ(e.kind, "failed") << url;
    EXPECT_NE(e.text.find("http"), std::string::npos) << e.text;
  }
  // The request needs no URL here, because the final path does not depend on it.
  EXPECT_FALSE(fs::exists(download::paths_for(root, request("leak")).final_path));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM media_cache WHERE status = 'cached'"), 0);
}

TEST_F(DownloadTest, AtMostSixImagesAndTwoVideosAtOnceWithoutBlockingEachOther) {
  // A server for each kind lets the peak of images and of videos be measured apart.
  kv_test::HttpServer videos;
  videos.start();
  auto slow = ScriptedResponse::text(200, "BYTES");
  // The delay makes downloads overlap. Twenty images, six at a time, take four rounds or about 1.6
  // s; five videos, two at a time, take three rounds or about 1.2 s.
  slow.delay = 400ms;
  for (int i = 0; i < 20; ++i) cdn.on("/i" + std::to_string(i), slow);
  for (int i = 0; i < 5; ++i) videos.on("/v" + std::to_string(i), slow);
  for (int i = 0; i < 20; ++i) download::enqueue(store->shared(), request("i" + std::to_string(i), cdn.url("/i" + std::to_string(i))));
  for (int i = 0; i < 5; ++i)
    download::enqueue(store->shared(), request("v" + std::to_string(i), videos.url("/v" + std::to_string(i)), "video"));
  ASSERT_TRUE(sink->wait_for(25, 30s));
  for (const auto& e : sink->events()) EXPECT_EQ(e.kind, "cached") << e.text;
  // The peaks must equal the permit counts: more would break the cap, fewer would mean that free
  // permits were left unused.
  EXPECT_EQ(cdn.peak_in_flight(), 6u);
  EXPECT_EQ(videos.peak_in_flight(), 2u);
  EXPECT_EQ(scalar("SELECT video_count FROM cache_stats"), 5);
  EXPECT_EQ(scalar("SELECT image_count FROM cache_stats"), 20);
}

TEST_F(DownloadTest, ANewVersionReplacesTheFileAtTheSamePath) {
  cdn.on("/v1", ScriptedResponse::text(200, "ONE"));
  cdn.on("/v2", ScriptedResponse::text(200, "TWO!"));
  // Version is not part of the key, so both fetches write to one path and update one row.
  auto e1 = fetch(request("item", cdn.url("/v1"), "image", 1));
  auto e2 = fetch(request("item", cdn.url("/v2"), "image", 2));
  EXPECT_EQ(e1.text, e2.text);
  EXPECT_EQ(scalar("SELECT version FROM media_cache"), 2);
  EXPECT_EQ(scalar("SELECT size_bytes FROM media_cache"), 4);
  // "TWO!" has four bytes and "ONE" three, so the size on disk tells which body is there.
  EXPECT_EQ(fs::file_size(local_path_of(scalar("SELECT id FROM media_cache"))), 4u);
}

}  // namespace
}  // namespace media_test
