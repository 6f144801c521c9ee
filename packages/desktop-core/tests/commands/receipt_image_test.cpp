/*
 * Checks how a receipt image URL becomes base64 text or null. media_rest() recognises the app's
 * own media URLs and yields a path below the cache's media root; other URLs go on to an https
 * download. ImageFixture replaces the download with a canned answer and logs the requested URLs,
 * so the tests can tell a cache read from a network request. Download runs the HTTP client
 * directly against a scripted server, and Https runs the whole command through a TLS front with a
 * test certificate authority.
 */
#include "kavdron_desktop_core/commands/receipt_image.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "kavdron_print_core/base64.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/tls_front.hpp"

namespace {

namespace img = kavdron_desktop_core::commands::receipt_image;
namespace fs = std::filesystem;
namespace rt = platform::rt;
using kv_test::ScriptedResponse;
using namespace std::chrono_literals;

// The query and fragment are cut off first: "images/a.png#top?x" leaves "images/a.png". The rest
// must then be non-empty with no empty or ".." segment, so a leading, doubled or trailing slash is
// refused. A "." segment passes, and so does "%2e%2e", because it stays a literal name. The scheme
// is matched with its case.
TEST(ReceiptImageUrl, OnlyAPlainRestBelowTheMediaRootIsLocal) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"kavdron-media://localhost/images/a.png", "images/a.png"},
      {"kavdron-media://localhost/images/a.png?v=3", "images/a.png"},
      {"http://kavdron-media.localhost/images/a.png#top?x", "images/a.png"},
      {"https://kavdron-media.localhost/./a.png", "./a.png"},
      {"kavdron-media://localhost/images/%2e%2e/a", "images/%2e%2e/a"},  // no percent-decoding
      {"kavdron-media://localhost/", std::nullopt},
      {"kavdron-media://localhost/?v=1", std::nullopt},
      {"kavdron-media://localhost//etc/passwd", std::nullopt},
      {"kavdron-media://localhost/images/", std::nullopt},
      {"kavdron-media://localhost/images//a", std::nullopt},
      {"kavdron-media://localhost/../a", std::nullopt},
      {"kavdron-media://localhost/images/../../a", std::nullopt},
      {"kavdron-media://localhost/..", std::nullopt},
      {"KAVDRON-MEDIA://localhost/a", std::nullopt},
      {"https://example.com/a.png", std::nullopt},
  };
  for (const auto& [url, rest] : cases) EXPECT_EQ(img::media_rest(url), rest) << url;
}

struct ImageFixture : ::testing::Test {
  fs::path cache;
  // Shared with the fetch function, which holds its own copy of the pointer, so requests logged
  // there show up here.
  std::shared_ptr<std::vector<std::string>> fetched = std::make_shared<std::vector<std::string>>();
  // What the fake download returns. settings() copies it, so a test must set it before calling
  // load().
  std::optional<img::Fetched> answer;

  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/kv_image_test_XXXXXX";
    cache = ::mkdtemp(pattern);
    fs::create_directories(cache / "kavdron_media" / "images");
  }
  void TearDown() override { fs::remove_all(cache); }

  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the next load.
  void put(const fs::path& rel, const std::string& bytes) { std::ofstream(cache / rel, std::ios::binary) << bytes; }

  // Without a cache the lookup returns no folder at all, which differs from a folder that lacks
  // the file.
  img::ImageSettings settings(bool with_cache = true) {
    img::ImageSettings s;
    if (with_cache) s.cache_dir = [dir = cache] { return std::optional<fs::path>(dir); };
    else s.cache_dir = [] { return std::optional<fs::path>(); };
    s.fetch = [log = fetched, a = answer](std::string url) -> rt::Task<std::optional<img::Fetched>> {
      log->push_back(url);
      co_return a;
    };
    return s;
  }
  std::optional<std::string> load(const std::string& url, bool with_cache = true) {
    return rt::block_on(img::printer_load_image(url, settings(with_cache)));
  }
};

// Each known prefix must lead to the same file, with or without a version query. With no cache
// folder the same URL gives null.
TEST_F(ImageFixture, ACachedFileIsReadWithoutANetworkRequest) {
  put("kavdron_media/images/logo.png", "0123456789");
  const auto want = kavdron_print_core::encode_base64("0123456789");
  for (const std::string_view p : img::kPrefixes) {
    const std::string prefix(p);
    EXPECT_EQ(load(prefix + "images/logo.png"), want) << prefix;
    EXPECT_EQ(load(prefix + "images/logo.png?v=3"), want) << prefix;
  }
  EXPECT_TRUE(fetched->empty());
  EXPECT_EQ(load("kavdron-media://localhost/images/logo.png", false), std::nullopt);
}

TEST_F(ImageFixture, TheSizeWindowOfACachedFile) {
  put("kavdron_media/images/max.bin", std::string(img::kMaxBytes, 'x'));
  put("kavdron_media/images/big.bin", std::string(img::kMaxBytes + 1, 'x'));
  put("kavdron_media/images/empty.bin", "");
  auto max = load("kavdron-media://localhost/images/max.bin");
  ASSERT_TRUE(max);
  // Base64 turns every started group of 3 bytes into 4 characters: 2097152 bytes make 699051
  // groups, hence 2796204.
  EXPECT_EQ(max->size(), 2796204u);
  // A media URL whose file is too big, empty or missing ends in null. It must not fall back to the
  // network, as the empty request log below shows.
  for (const char* name : {"big.bin", "empty.bin", "missing.bin"}) {
    EXPECT_EQ(load(std::string("kavdron-media://localhost/images/") + name), std::nullopt) << name;
    EXPECT_EQ(load(std::string("http://kavdron-media.localhost/images/") + name), std::nullopt) << name;
  }
  EXPECT_TRUE(fetched->empty());
  // The https form of a media URL goes on to the download, with the URL as sent.
  EXPECT_EQ(load("https://kavdron-media.localhost/images/big.bin?v=1"), std::nullopt);
  EXPECT_EQ(*fetched, std::vector<std::string>{"https://kavdron-media.localhost/images/big.bin?v=1"});
}

TEST_F(ImageFixture, NothingOutsideTheMediaRootIsRead) {
  // The secret lies directly in the cache folder, one level above kavdron_media, so "../secret"
  // would hit an existing file if the path were followed. A null answer therefore comes from the
  // path check and not from a missing file.
  put("secret", "top secret");
  put("kavdron_media/images/a", "image");
  for (const char* url : {"kavdron-media://localhost/../secret", "kavdron-media://localhost/images/../../secret",
                          "kavdron-media://localhost//secret", "kavdron-media://localhost/"})
    EXPECT_EQ(load(url), std::nullopt) << url;
  EXPECT_TRUE(fetched->empty());
}

// Status 304 counts as usable while 404 and 500 don't. The body must hold at least 1 and at most
// kMaxBytes bytes, and a fetch without an answer gives null.
TEST_F(ImageFixture, ADownloadIsJudgedByStatusAndSize) {
  struct Case {
    std::optional<img::Fetched> answer;
    std::optional<std::string> want;
  } cases[] = {
      {img::Fetched{200, "png"}, "png"},
      {img::Fetched{304, "cached"}, "cached"},
      {img::Fetched{404, "not found"}, std::nullopt},
      {img::Fetched{500, "oops"}, std::nullopt},
      {img::Fetched{200, ""}, std::nullopt},
      {img::Fetched{200, std::string(img::kMaxBytes, 'y')}, std::string(img::kMaxBytes, 'y')},
      {img::Fetched{200, std::string(img::kMaxBytes + 1, 'y')}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Has to precede load(), which copies the answer into fresh settings.
    answer = c.answer;
    auto got = load("https://cdn.example/p.png");
    EXPECT_EQ(got, c.want ? std::optional(kavdron_print_core::encode_base64(*c.want)) : std::nullopt);
  }
  // One request per case: a refused answer isn't tried again.
  EXPECT_EQ(fetched->size(), std::size(cases));
}

TEST_F(ImageFixture, OtherSchemesMakeNoRequest) {
  answer = img::Fetched{200, "png"};
  for (const char* url : {"http://cdn.example/p.png", "data:image/png;base64,AAAA", "HTTPS://cdn.example/p.png",
                          "https:/", "ftp://cdn.example/p.png", ""})
    EXPECT_EQ(load(url), std::nullopt) << url;
  EXPECT_TRUE(fetched->empty());
}

// The download client itself, against the scripted server on 127.0.0.1 (plain HTTP:
// only printer_load_image's own check insists on https).
struct Download : ::testing::Test {
  void SetUp() override { server.start(); }
  kv_test::HttpServer server;
  std::optional<img::Fetched> get(const std::string& path, platform::http::Options o = img::download_options()) {
    return rt::block_on(img::https_get(server.url(path), o));
  }
};

TEST_F(Download, StopsPastTwoMebibytesAndFollowsRedirectsOnlyToHttps) {
  server.on("/ok", ScriptedResponse::text(200, "abc", "image/png"));
  server.on("/missing", ScriptedResponse::text(404, "no"));
  ScriptedResponse big;
  // Four chunks of 1 MiB, sent with a delay, pass the 2 MiB limit during the third, so the client
  // can stop before the body is complete.
  big.chunks = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b'), std::string(1 << 20, 'c'),
                std::string(1 << 20, 'd')};
  big.chunk_delay = 50ms;
  server.on("/big", big);
  ScriptedResponse moved = ScriptedResponse::text(302, "");
  moved.headers = {{"Location", server.url("/ok")}};
  server.on("/moved", moved);

  auto ok = get("/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "abc");
  // The client passes an error status on; judging it is left to printer_load_image.
  EXPECT_EQ(get("/missing")->status, 404);
  EXPECT_EQ(get("/big"), std::nullopt);
  EXPECT_EQ(get("/moved"), std::nullopt);  // a redirect to http is not followed
  // One request for each get() call. Following the redirect would have asked for /ok again and
  // made it five.
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(Download, GivesUpAtTheTimeLimit) {
  server.on("/slow", ScriptedResponse::stall());
  auto o = img::download_options();
  // Pins the real limits first; the shorter time set afterwards only keeps the stalled request
  // from taking five seconds.
  EXPECT_EQ(o.total_timeout, 5s);
  EXPECT_EQ(o.max_redirects, 5);
  o.total_timeout = 200ms;
  EXPECT_EQ(get("/slow", o), std::nullopt);
}

}  // namespace

namespace {

// printer_load_image with its own client over HTTPS on 127.0.0.1, trusting the test CA.
struct Https : ::testing::Test {
  fs::path dir;
  kv_test::HttpServer server;
  // A pointer, because the front can be built only once the server has a port and the folder
  // exists.
  std::unique_ptr<kv_test::TlsFront> tls;

  void SetUp() override {
    char pattern[] = "/tmp/kv_https_test_XXXXXX";
    dir = ::mkdtemp(pattern);
    server.start();
    tls = std::make_unique<kv_test::TlsFront>(server.port(), dir);
    ASSERT_TRUE(tls->ready());
  }
  void TearDown() override {
    // The front is stopped before the folder it was given is deleted, and while the server behind
    // it still exists.
    tls.reset();
    fs::remove_all(dir);
  }
  // No fetch function is set, so the command uses its own client. The CA file makes that client
  // accept the front's certificate.
  std::optional<std::string> load(const std::string& url) {
    img::ImageSettings s;
    s.cache_dir = [] { return std::optional<fs::path>(); };
    s.ca_file = tls->ca_file().string();
    return rt::block_on(img::printer_load_image(url, s));
  }
  void redirect(const std::string& from, const std::string& to) {
    ScriptedResponse moved = ScriptedResponse::text(302, "");
    moved.headers = {{"Location", to}};
    server.on(from, moved);
  }
};

TEST_F(Https, DownloadsWithinTheRules) {
  server.on("/logo.png", ScriptedResponse::text(200, "PNGDATA", "image/png"));
  server.on("/max.png", ScriptedResponse::text(200, std::string(img::kMaxBytes, 'm'), "image/png"));
  server.on("/big.png", ScriptedResponse::text(200, std::string(img::kMaxBytes + 1, 'm'), "image/png"));
  server.on("/empty.png", ScriptedResponse::text(200, "", "image/png"));
  server.on("/missing.png", ScriptedResponse::text(404, "no"));
  server.on("/error.png", ScriptedResponse::text(503, "busy"));
  server.on("/created.png", ScriptedResponse::text(201, "NEW"));
  // Same target behind two redirects: this one stays on https and is followed, the next one leads
  // to plain http and must end in null.
  redirect("/moved.png", tls->url("/logo.png"));
  redirect("/to-http.png", server.url("/logo.png"));

  EXPECT_EQ(load(tls->url("/logo.png")), kavdron_print_core::encode_base64("PNGDATA"));
  EXPECT_EQ(load(tls->url("/max.png?v=2")), kavdron_print_core::encode_base64(std::string(img::kMaxBytes, 'm')));
  EXPECT_EQ(load(tls->url("/created.png")), kavdron_print_core::encode_base64("NEW"));
  EXPECT_EQ(load(tls->url("/moved.png")), kavdron_print_core::encode_base64("PNGDATA"));
  for (const char* path : {"/big.png", "/empty.png", "/missing.png", "/error.png", "/to-http.png"})
    EXPECT_EQ(load(tls->url(path)), std::nullopt) << path;
  // The http redirect target was never asked for.
  std::size_t logo = 0;
  for (const auto& r : server.requests()) logo += r.path == "/logo.png" ? 1 : 0;
  // One request comes from the direct load and one through /moved.png. A third would mean that
  // /to-http.png had been followed.
  EXPECT_EQ(logo, 2u);
}

// Leaves ca_file unset, so the certificate can't be verified. The handshake fails before any HTTP
// request is sent, which is why the server behind the front counts none.
TEST_F(Https, AnUntrustedCertificateGivesNull) {
  server.on("/logo.png", ScriptedResponse::text(200, "PNGDATA", "image/png"));
  img::ImageSettings s;
  s.cache_dir = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(rt::block_on(img::printer_load_image(tls->url("/logo.png"), s)), std::nullopt);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
