/*
 * Runs mime_type over a table of paths and expected types, covering an upper-case extension, a
 * missing one, an unlisted one and a dot found only in a directory name.
 */
#include "tools/embed/mime.hpp"

#include <gtest/gtest.h>

TEST(MimeType, ByExtension) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"index.html", "text/html"},
      {"a/b/app.JS", "text/javascript"},
      {"style.css", "text/css"},
      {"img/logo.svg", "image/svg+xml"},
      {"fonts/x.woff2", "font/woff2"},
      {"data.json", "application/json"},
      {"noext", "application/octet-stream"},
      {"dir.d/noext", "application/octet-stream"},
      {"archive.xyz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::embed::mime_type(c.path), c.want) << c.path;
}
