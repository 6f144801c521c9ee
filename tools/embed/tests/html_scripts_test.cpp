/*
 * Checks script extraction and hashing against literal inputs and results, each function by
 * itself: no test hashes a script that was extracted.
 */
#include "tools/embed/html_scripts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using tools::embed::csp_hash;
using tools::embed::inline_scripts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(InlineScripts, FindsOnlyScriptsWithoutSrc) {
  struct Case {
    const char* name;
    const char* html;
    std::vector<std::string> want;
  };
  // An empty script must yield one empty string, not an empty list. The quoted > in data-x must
  // not end the tag, and a CRLF must become one line break, not two.
  const Case cases[] = {
      {"plain", "<p>x</p><script>a()</script>", {"a()"}},
      {"attributes and case", "<SCRIPT type=\"module\" data-x='1>2'>b()</ScRiPt>", {"b()"}},
      {"src skipped", "<script src=\"x.js\"></script><script>c()</script>", {"c()"}},
      {"unquoted src", "<script defer src=x.js></script>", {}},
      {"data-src is not src", "<script data-src=\"x\">d()</script>", {"d()"}},
      {"empty script", "<script></script>", {""}},
      {"commented out", "<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
      {"not a script tag", "<scripts>g()</scripts><noscript>h</noscript>", {}},
      {"markup inside", "<script>if (a < b) x('<p>')</script>", {"if (a < b) x('<p>')"}},
      {"crlf normalised", "<script>a\r\nb\rc</script>", {"a\nb\nc"}},
      {"unterminated", "<script>tail", {"tail"}},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the name tells which rows failed.
    EXPECT_EQ(inline_scripts(c.html), c.want) << c.name;
  }
}

TEST(InlineScripts, NoScriptsInPlainPage) {
  EXPECT_THAT(inline_scripts("<!doctype html><html><body>hi</body></html>"), IsEmpty());
}

TEST(CspHash, MatchesTheBrowsersHashOfTheScriptText) {
  // Known values: sha256 of "" and of "window.okInline=1;", base64.
  EXPECT_EQ(csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // A 32-byte digest leaves two bytes for its last base64 group, hence 43 characters and one =.
  EXPECT_EQ(csp_hash("window.okInline=1;"), "'sha256-oFGzYwyZZu7gPcR+RPiQjmAHCrziUAhQpQ5Ubkactto='");
}
