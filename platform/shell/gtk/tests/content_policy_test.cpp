/*
 * Tests the rewriting of a content security policy and of the page it belongs to. The first test
 * extends single directives through a table; the others run whole pages, where each marker found
 * in the HTML is replaced by a nonce and the same nonce is added to the policy. Nonces come from
 * small lambdas, so the results can be compared exactly.
 */
#include "platform/shell/gtk/content_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::shell::gtk {
namespace {

TEST(AppendSources, ExtendsTheNamedDirectiveOnly) {
  struct Case {
    const char* policy;
    const char* directive;
    std::vector<std::string> sources;
    const char* want;
  };
  // A directive that is absent starts from a copy of default-src, since naming it switches that
  // fallback off: "default-src 'self' x:" plus 'n' gives "style-src 'self' x: 'n'". Without a
  // default-src it holds the new sources alone. Names must match in full, so script-src-elem is
  // left untouched, and an empty source list adds no directive. Spacing and empty parts are tidied
  // on the way.
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'", "script-src", {"'a'", "'b'"},
       "default-src 'self'; script-src 'self' 'a' 'b'"},
      {"script-src 'self';style-src 'self'", "style-src", {"'n'"}, "script-src 'self'; style-src 'self' 'n'"},
      {"default-src 'self' x:", "style-src", {"'n'"}, "default-src 'self' x:; style-src 'self' x: 'n'"},
      {"img-src 'self'", "style-src", {"'n'"}, "img-src 'self'; style-src 'n'"},
      {"script-src-elem 'self'; script-src x", "script-src", {"'h'"}, "script-src-elem 'self'; script-src x 'h'"},
      {"  default-src 'self' ;  ; script-src x ", "script-src", {"'h'"}, "default-src 'self'; script-src x 'h'"},
      {"default-src 'self'", "script-src", {}, "default-src 'self'"},
      {"", "script-src", {"'h'"}, "script-src 'h'"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_sources(c.policy, c.directive, c.sources), c.want) << c.policy;
}

// Two script markers must not share a nonce: they get x1 and x2, and the style gets x3. In the
// policy the nonces follow the hash, each under the directive of its own kind.
TEST(PolicePage, EveryMarkerGetsItsOwnNonce) {
  int n = 0;
  auto nonce = [&] { return "x" + std::to_string(++n); };
  const std::string_view hashes[] = {"'sha256-h'"};
  auto page = police_page("<script nonce=\"__KAVDRON_SCRIPT_NONCE__\"></script>"
                          "<script nonce=\"__KAVDRON_SCRIPT_NONCE__\"></script>"
                          "<style nonce=\"__KAVDRON_STYLE_NONCE__\"></style>",
                          "script-src 'self'; style-src 'self'", hashes,
                          NonceMarkers{"__KAVDRON_SCRIPT_NONCE__", "__KAVDRON_STYLE_NONCE__"}, nonce);
  EXPECT_EQ(page.html,
            "<script nonce=\"x1\"></script><script nonce=\"x2\"></script><style nonce=\"x3\"></style>");
  EXPECT_EQ(page.policy, "script-src 'self' 'sha256-h' 'nonce-x1' 'nonce-x2'; style-src 'self' 'nonce-x3'");
}

TEST(PolicePage, TheMarkersAreTheApplicationsOwn) {
  auto nonce = [] { return std::string("n"); };
  // Here "@S" is a marker, while the longer style text is not, as the style marker is "@T". It
  // stays in the page, and style-src gains no nonce because none was handed out for it.
  const std::string html = "<script nonce=\"@S\"></script><style nonce=\"__KAVDRON_STYLE_NONCE__\"></style>";
  auto page = police_page(html, "script-src 'self'; style-src 'self'", {}, NonceMarkers{"@S", "@T"}, nonce);
  EXPECT_EQ(page.html, "<script nonce=\"n\"></script><style nonce=\"__KAVDRON_STYLE_NONCE__\"></style>");
  EXPECT_EQ(page.policy, "script-src 'self' 'nonce-n'; style-src 'self'");
  // No markers named: the page goes out as it is.
  EXPECT_EQ(police_page(html, "script-src 'self'", {}, NonceMarkers{}, nonce).html, html);
}

}  // namespace
}  // namespace platform::shell::gtk
