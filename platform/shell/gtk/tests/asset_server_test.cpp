/*
 * Checks how the asset server turns request paths into embedded files and how it prepares pages:
 * nonces in place of markers and a policy that names them. The tests build their server through
 * `server()`, whose countable nonces make the expected policies exact, and compare bodies with the
 * page files on disk. The random nonce source is tested by itself at the end.
 */
#include "platform/shell/gtk/asset_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace platform::shell::gtk::test {
const EmbeddedAssets& pages();
}

namespace platform::shell::gtk {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPolicy = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'";
constexpr const char* kHashA = "'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k='";
constexpr const char* kHashB = "'sha256-S0B5r52pEVInKFpd6Q4X0AIbBQCPPiKy7Tacv+iW/V0='";
constexpr const char* kEmptyHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

// Reads relative to the working directory, so the tests must run from the folder that holds
// tests/pages. Binary mode keeps the bytes comparable with the embedded ones; a file that cannot
// be opened yields an empty string.
std::string source(const char* rel) {
  std::ifstream in(std::string("tests/pages/") + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An absent header and an empty policy look the same here: both give "".
std::string policy_of(const AssetResponse& r) {
  for (const auto& [k, v] : r.headers)
    if (k == "Content-Security-Policy") return v;
  return "";
}

// The test pages carry the product's markers.
const NonceMarkers kMarkers{"__KAVDRON_SCRIPT_NONCE__", "__KAVDRON_STYLE_NONCE__"};

// The count lives behind a shared_ptr so that copies of the callback go on with one sequence: n1,
// n2, n3. Each call of `server()` starts again at n1.
AssetServer server() {
  auto counter = std::make_shared<int>(0);
  return AssetServer(test::pages(), kPolicy, kMarkers, [counter] { return "n" + std::to_string(++*counter); });
}

TEST(AssetServer, ResolvesPaths) {
  struct Case {
    const char* path;
    int status;
    const char* file;  // expected source, or null
  };
  // The table covers the index page for an empty path, a missing ".html", a folder with and
  // without its slash, a percent escape (%61 is "a"), a doubled slash, and a climb with ".." that
  // must end in 404.
  const Case cases[] = {
      {"/", 200, "index.html"},
      {"", 200, "index.html"},
      {"/index.html", 200, "index.html"},
      {"/plain.html", 200, "plain.html"},
      {"/customer-display", 200, "customer-display.html"},
      {"/sub/", 200, "sub/index.html"},
      {"/sub", 200, "sub/index.html"},
      {"/app.js", 200, "app.js"},
      {"/%61pp.js", 200, "app.js"},
      {"//app.js", 200, "app.js"},
      {"/missing.js", 404, nullptr},
      {"/../pages/app.js", 404, nullptr},
  };
  auto s = server();
  for (const auto& c : cases) {
    auto r = s.serve(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    // index.html is served with its markers replaced, so its body differs from the source and just
    // the status is checked.
    if (c.file && std::string(c.file) != "index.html") {
      EXPECT_EQ(r.body, source(c.file)) << c.path;
    }
  }
}

TEST(AssetServer, ScriptsAreServedWithTheirTypeAndNoPolicy) {
  auto r = server().serve("/app.js");
  EXPECT_EQ(r.mime, "text/javascript");
  EXPECT_EQ(policy_of(r), "");
}

TEST(AssetServer, PagesCarryTheirHashesAndFreshNonces) {
  auto s = server();
  auto first = s.serve("/index.html");
  EXPECT_EQ(first.mime, "text/html");
  // The hashes come before the nonces within script-src. The script takes n1 and the style n2, so
  // the second serving below goes on with n3.
  EXPECT_EQ(policy_of(first), std::string("default-src 'self'; script-src 'self' 'unsafe-inline' ") + kHashA +
                                  " " + kHashB + " 'nonce-n1'; style-src 'self' 'nonce-n2'");
  EXPECT_THAT(first.body, HasSubstr("<script nonce=\"n1\">"));
  EXPECT_THAT(first.body, HasSubstr("<style nonce=\"n2\">"));
  EXPECT_THAT(first.body, Not(HasSubstr("__KAVDRON_")));

  // Each serving draws new nonces.
  auto second = s.serve("/index.html");
  EXPECT_THAT(policy_of(second), HasSubstr("'nonce-n3'"));
  EXPECT_THAT(second.body, HasSubstr("nonce=\"n3\""));
}

// Browsers that know hashes ignore 'unsafe-inline' in a directive that also lists one. A page with
// no inline script is therefore still expected to carry a hash, while style-src, which gains no
// nonce here, stays as it was.
TEST(AssetServer, APageWithoutInlineScriptsStillLosesUnsafeInline) {
  auto r = server().serve("/plain.html");
  EXPECT_EQ(policy_of(r), std::string("default-src 'self'; script-src 'self' 'unsafe-inline' ") + kEmptyHash +
                              "; style-src 'self'");
  EXPECT_EQ(r.body, source("plain.html"));
}

TEST(AssetServer, RealNoncesAreRandomBase64) {
  auto a = random_nonce();
  auto b = random_nonce();
  // 24 characters is the length base64 gives, padding included, for 16 to 18 bytes.
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace platform::shell::gtk
