// The records at the page boundary, URLs, grades and the scheme's pure answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kavdron_media_core/protocol.hpp"
#include "kavdron_media_core/types.hpp"
#include "platform/json/writer.hpp"

namespace {

// A command's argument arrives parsed, so its errors carry no position.
template <class T>
platform::Result<T, std::string> as_argument(std::string_view text) {
  // Text that is not JSON stops at the parser, while well-formed JSON of the wrong shape fails in
  // decode. Both failures come back as a plain string, so callers of this helper handle a single
  // error type.
  auto v = platform::json::parse(text);
  if (!v) return platform::err(std::move(v).error());
  return platform::json::decode<T>(*v);
}


namespace fs = std::filesystem;
using namespace kavdron_media_core;

// The join cannot be undone: "a:b" with "c" and "a" with "b:c" both give "a:b:c". The media type
// is no part of the key either, as the two colliding requests here are an image and a video.
TEST(MediaKey, JoinsPathAndVariantWithOneColonUnescaped) {
  MediaRequest a{"a:b", "c", "image", {}, {}};
  MediaRequest b{"a", "b:c", "video", {}, {}};
  EXPECT_EQ(a.key(), "a:b:c");
  EXPECT_EQ(a.key(), b.key());
  EXPECT_EQ((MediaRequest{"products/abc.webp", "thumb", "image", {}, {}}).key(), "products/abc.webp:thumb");
  EXPECT_TRUE((MediaRequest{"p", "v", "video", {}, {}}).is_video());
  // The type is compared with its case, so "Video" does not count as a video.
  EXPECT_FALSE((MediaRequest{"p", "v", "Video", {}, {}}).is_video());
}

TEST(UrlStyle, ToUrl) {
  struct Case {
    std::string base, root, path, url;
  };
  // Trailing slashes are dropped from the base and the root, backslashes become slashes, and
  // nothing is percent-encoded or decoded. For the root "/c/m" and the path "/c/media/x", a plain
  // text prefix match would wrongly leave "edia/x", which is why the comparison goes by
  // components.
  const Case cases[] = {
      {"kavdron-media://localhost", "/c/m", "/c/m/images/ab/ab.webp", "kavdron-media://localhost/images/ab/ab.webp"},
      {"kavdron-media://localhost/", "/c/m", "/c/m/images/x", "kavdron-media://localhost/images/x"},
      {"kavdron-media://localhost//", "/c/m/", "/c/m/videos/x.mp4", "kavdron-media://localhost/videos/x.mp4"},
      // Not below the root by whole components: the whole path without its leading "/".
      {"kavdron-media://localhost", "/c/m", "/c/media/x", "kavdron-media://localhost/c/media/x"},
      {"kavdron-media://localhost", "/c/m", "/other/a b%20.webp", "kavdron-media://localhost/other/a b%20.webp"},
      {"b", "/r", "/r/dir\\name", "b/dir/name"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlStyle{c.base}.to_url(c.root, c.path), c.url) << c.path;
}

TEST(MediaRequestJson, ReadsTheFiveKeysStrictly) {
  // Strictness concerns the known keys; the unknown "extra" is ignored, and a negative version is
  // valid.
  auto full = as_argument<MediaRequest>(
      R"({"normalizedPath":"p","variant":"v","mediaType":"video","version":-3,"remoteUrl":"http://x/","extra":1})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->version, -3);
  EXPECT_EQ(full->remote_url, "http://x/");
  auto bare = as_argument<MediaRequest>(R"({"normalizedPath":"p","variant":"v","mediaType":"image"})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->version);
  EXPECT_FALSE(bare->remote_url);

  // A fraction or a quoted number is refused and not converted. 9223372036854775808 is 2^63, one
  // more than a signed 64-bit integer holds, and must fail instead of wrapping.
  const char* bad[] = {
      R"({"variant":"v","mediaType":"image"})",
      R"({"normalizedPath":"p","variant":"v","mediaType":"image","version":1.5})",
      R"({"normalizedPath":"p","variant":"v","mediaType":"image","version":"3"})",
      R"({"normalizedPath":"p","variant":"v","mediaType":"image","version":9223372036854775808})",
  };
  for (const char* text : bad) EXPECT_FALSE(as_argument<MediaRequest>(text)) << text;
  // This relies on the case without normalizedPath staying first in the list.
  EXPECT_EQ(as_argument<MediaRequest>(bad[0]).error(), "missing field `normalizedPath`");
}

TEST(CacheLimitsJson, BothKeysAreRequired) {
  // A missing key is an error even though a default-built CacheLimits has values for both fields;
  // decoding does not fall back on them.
  auto only = as_argument<CacheLimits>(R"({"imageLimitBytes":5})");
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error(), "missing field `videoLimitBytes`");
  // Decoding lets -1 and 2 through as they are, and with_floors raises them afterwards to 52428800
  // and 104857600. Code that decodes limits must therefore apply the floors as a separate step.
  auto both = as_argument<CacheLimits>(R"({"imageLimitBytes":-1,"videoLimitBytes":2})");
  ASSERT_TRUE(both);
  EXPECT_EQ(with_floors(*both), (CacheLimits{52428800, 104857600}));
}

// The dumped text is compared as a whole, so a reordered, renamed or dropped key fails the test.
// An empty optional is written as null and its key stays in place.
TEST(RecordsJson, KeysComeInTheirFixedOrder) {
  using platform::json::dump_compact;
  EXPECT_EQ(dump_compact(to_json(MediaResponse{"kavdron-media://localhost/images/a", std::nullopt, "hit"})),
            R"({"localPath":"kavdron-media://localhost/images/a","remoteUrl":null,"status":"hit"})");
  EXPECT_EQ(dump_compact(to_json(CacheUsage{1, 2, 3, 4, 3, std::nullopt, 9})),
            R"({"imageSizeBytes":1,"videoSizeBytes":2,"imageCount":3,"videoCount":4,"totalSizeBytes":3,)"
            R"("oldestAccessedAt":null,"newestAccessedAt":9})");
  EXPECT_EQ(dump_compact(to_json(CacheLimits{})), R"({"imageLimitBytes":262144000,"videoLimitBytes":524288000})");
  EXPECT_EQ(dump_compact(to_json(CacheHealth{1, 2, 3, "degraded"})),
            R"({"failedEntries":1,"corruptedEntries":2,"pendingEntries":3,"status":"degraded"})");
  EXPECT_EQ(dump_compact(to_json(IntegrityReport{4, 1, 2, 0})), R"({"checked":4,"missing":1,"corrupted":2,"repaired":0})");
}

// With nothing corrupted, up to 5 failures are still healthy, but a single corrupted entry already
// means degraded. Critical starts above 20 failed or above 5 corrupted, so 20 and 5 together are
// still degraded.
TEST(HealthGrade, AtItsBounds) {
  struct Case {
    std::int64_t failed, corrupted;
    const char* grade;
  };
  const Case cases[] = {{0, 0, "healthy"},  {5, 0, "healthy"},   {6, 0, "degraded"}, {0, 1, "degraded"},
                        {20, 5, "degraded"}, {21, 0, "critical"}, {0, 6, "critical"}};
  for (const auto& c : cases) EXPECT_EQ(health_grade(c.failed, c.corrupted), c.grade) << c.failed << "/" << c.corrupted;
}

// Builds a small media tree on disk whose files have different contents, so the body of an answer
// tells which file was served.
class SchemeTest : public ::testing::Test {
 protected:
  SchemeTest() {
    // The process id keeps test processes that run side by side out of each other's folders.
    root = fs::temp_directory_path() / ("kv-media-scheme-" + std::to_string(::getpid()));
    fs::remove_all(root);
    put("images/ab/a.webp", "IMAGE");
    put("images/a.webp", "A");
    put("videos/cd/v.mp4", "VIDEO");
    // This name differs from the one before by case alone, so the tests need a case-sensitive file
    // system; elsewhere this write would replace the first file.
    put("videos/cd/v.MP4", "UPPER");
    // The percent sign and digits are literally in the file name, which lets a test show that
    // request paths are not decoded.
    put("images/a%20b.webp", "PERCENT");
    put("temp/x.tmp", "PARTIAL");
    put("images/empty.webp", "");
    // This file really exists, so a 404 for images/../secret.webp comes from the path being
    // refused and not from a missing file.
    put("secret.webp", "OUTSIDE");
  }
  ~SchemeTest() override { fs::remove_all(root); }
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((root / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // test asks for them.
    std::ofstream(root / rel, std::ios::binary) << bytes;
  }
  fs::path root;
};

TEST_F(SchemeTest, AnswersFilesBelowTheRootWithExactlyFourHeaders) {
  struct Case {
    std::string uri;
    int status;
    std::string type, body;
  };
  // The type depends on the exact ending ".mp4"; the other files served here, ".MP4" and ".tmp"
  // included, go out as image/webp. Queries and fragments are cut off, the host is not compared,
  // and a folder or an empty file counts as not found.
  const Case cases[] = {
      {"kavdron-media://localhost/images/ab/a.webp", 200, "image/webp", "IMAGE"},
      {"kavdron-media://localhost/videos/cd/v.mp4", 200, "video/mp4", "VIDEO"},
      {"kavdron-media://localhost/videos/cd/v.MP4", 200, "image/webp", "UPPER"},
      {"kavdron-media://localhost/images/a.webp?v=2", 200, "image/webp", "A"},
      {"kavdron-media://localhost/images/a.webp#frag", 200, "image/webp", "A"},
      {"http://kavdron-media.localhost/images/a.webp", 200, "image/webp", "A"},
      {"https://kavdron-media.localhost/images/a.webp", 200, "image/webp", "A"},
      {"kavdron-media://elsewhere//images/a.webp", 200, "image/webp", "A"},
      {"kavdron-media://localhost/images/a%20b.webp", 200, "image/webp", "PERCENT"},
      {"kavdron-media://localhost/temp/x.tmp", 200, "image/webp", "PARTIAL"},
      {"kavdron-media://localhost/", 404, "text/plain", "Not Found"},
      {"kavdron-media://localhost", 404, "text/plain", "Not Found"},
      {"kavdron-media://localhost/images", 404, "text/plain", "Not Found"},
      {"kavdron-media://localhost/images/empty.webp", 404, "text/plain", "Not Found"},
      {"kavdron-media://localhost/images/missing.webp", 404, "text/plain", "Not Found"},
      {"kavdron-media://localhost/images/../secret.webp", 404, "text/plain", "Not Found"},
      {"kavdron-media://localhost/..", 404, "text/plain", "Not Found"},
      {"kavdron-media://localhost/images/a b.webp", 404, "text/plain", "Not Found"},
  };
  for (const auto& c : cases) {
    auto r = protocol::serve(root, c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
    // Comparing whole lists fixes the order and number of headers too. A 404 carries the same
    // caching header as a hit, with a Content-Length of 9 for "Not Found"; 31536000 seconds are
    // 365 days.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", c.type},
        {"Content-Length", std::to_string(c.body.size())},
        {"Access-Control-Allow-Origin", "*"},
        {"Cache-Control", "max-age=31536000, immutable"}};
    EXPECT_EQ(r.headers, headers) << c.uri;
  }
}

}  // namespace
