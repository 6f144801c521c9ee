/*
 * Pins the built-in configuration to its expected values: the content policy, the till window, the
 * assembled context, the plugin settings, the package data and the icon. The version and URL
 * checks are also run on good and bad input. Most expectations are literal texts, so a deliberate
 * change to a setting has to be repeated here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/config/context.hpp"
#include "app/src/config/identity.hpp"
#include "app/src/config/plugin_settings.hpp"
#include "app/src/config/security.hpp"
#include "app/src/config/window_icon.hpp"
#include "app/src/config/windows.hpp"

namespace app_lib::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Splits the policy at semicolons and keeps the first word of each part, so "a x; b y" gives "a"
// and "b". The last part has no semicolon and ends at the end of the text.
std::vector<std::string> directives(const std::string& policy) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    auto part = policy.substr(start, end - start);
    part.erase(0, part.find_first_not_of(' '));
    names.push_back(part.substr(0, part.find(' ')));
    start = end + 1;
  }
  return names;
}

TEST(ContentSecurityPolicy, SevenDirectivesInOrder) {
  auto p = content_security_policy();
  EXPECT_THAT(directives(p),
              ElementsAre("default-src", "script-src", "style-src", "font-src", "img-src", "media-src", "connect-src"));
  // The closing semicolon matters: it proves the list ends there, so an added script source would
  // fail the test.
  EXPECT_THAT(p, HasSubstr("script-src 'self' 'unsafe-inline';"));
  EXPECT_THAT(p, HasSubstr("img-src 'self' data: kavdron-media: http://kavdron-media.localhost https://"));
  EXPECT_THAT(p, HasSubstr("media-src 'self' kavdron-media: http://kavdron-media.localhost;"));
  // WebSockets only to the maker's own subdomains; nothing plain-http beyond the loopback channels.
  EXPECT_THAT(p, HasSubstr(" wss://*.kavdron.com "));
  EXPECT_EQ(p.find("ws://"), std::string::npos);
  // Catches plain-http sources given as addresses that start with 1, such as 127.0.0.1.
  EXPECT_EQ(p.find("http://1"), std::string::npos);
}

TEST(MainWindow, IsTheTillWindow) {
  auto w = main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Kavdron");
  ASSERT_TRUE(w.inner_size);
  EXPECT_EQ(*w.inner_size, (platform::shell::LogicalSize{800, 600}));
  EXPECT_FALSE(w.position);
  EXPECT_TRUE(w.decorations && w.resizable && w.visible && w.focused && w.focusable);
  EXPECT_EQ(w.background, (platform::shell::Rgba{0x21, 0x25, 0x21, 0xff}));
  EXPECT_FALSE(w.background_throttling);
}

TEST(Context, DeclaresOnlyTheTillWindowAndFourPluginEntries) {
  auto c = context();
  // Stops the test with the error text, since the lines below read through the result.
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->product_name, "Kavdron POS");
  // The version comes from the build definition, so raising it there means changing it here and in
  // the package test.
  EXPECT_EQ(c->version, "0.1.41");
  EXPECT_EQ(c->identifier, "com.kavdron.pos");
  ASSERT_EQ(c->windows.size(), 1u);
  EXPECT_EQ(c->windows[0].label, "main");
  std::vector<std::string> names;
  // The JSON object keeps insertion order, which lets the names be compared as a sequence.
  for (const auto& [k, v] : c->plugins.items()) names.push_back(k);
  EXPECT_THAT(names, ElementsAre("deep-link", "shell", "sql", "updater"));
}

TEST(PluginSettings, Values) {
  auto p = plugin_settings();
  EXPECT_EQ(p["deep-link"]["desktop"]["schemes"], nlohmann::ordered_json::array({"com.kavdron.pos"}));
  EXPECT_EQ(p["shell"]["open"], "^https://");
  EXPECT_EQ(p["sql"]["preload"], nlohmann::ordered_json::array({"sqlite:kavdron.db"}));
  ASSERT_EQ(p["updater"]["endpoints"].size(), 1u);
  EXPECT_THAT(p["updater"]["endpoints"][0].get<std::string>(),
              StartsWith("https://api.kavdron.com/api/"));
  EXPECT_THAT(p["updater"]["endpoints"][0].get<std::string>(),
              HasSubstr("/update/{{target}}/{{arch}}/{{current_version}}"));
  // Only the length is checked, which catches a cut or doubled piece of the two-part literal but
  // not a changed character.
  EXPECT_EQ(p["updater"]["pubkey"].get<std::string>().size(), 152u);
}

TEST(SemVer, Parses) {
  struct Case {
    const char* text;
    bool ok;
    SemVer want;
  };
  // The refusals cover the separate exits of the parser: too few or too many dots, a leading zero,
  // letters, an empty pre-release after the hyphen, and empty text.
  const Case cases[] = {
      {"0.1.41", true, {0, 1, 41, "", ""}},
      {"1.2.3-beta.1+abc", true, {1, 2, 3, "beta.1", "abc"}},
      {"10.0.0+b", true, {10, 0, 0, "", "b"}},
      {"0.1", false, {}},
      {"0.1.41.2", false, {}},
      {"01.1.1", false, {}},
      {"a.b.c", false, {}},
      {"1.2.3-", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    // The value is read only after a successful parse; a wrong outcome has already been reported
    // above.
    if (c.ok && v.ok()) {
      EXPECT_EQ(*v, c.want) << c.text;
    }
  }
}

TEST(PackageInfo, Values) {
  auto p = package_info();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Kavdron POS");
  EXPECT_EQ(p->version, (SemVer{0, 1, 41, "", ""}));
  EXPECT_EQ(p->description, "A POS and local marketplace built for every shop in your city");
  EXPECT_EQ(p->crate_name, "app");
  EXPECT_EQ(build_settings().dev_url, "http://localhost:3000/");
  EXPECT_EQ(build_settings().frontend_dist, "../out");
  EXPECT_THAT(bundle_settings().icons, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                   "icons/icon.icns", "icons/icon.ico"));
}

// The refusals each fail at a different step: no scheme, nothing between the slashes, a port
// without a host, and a space, which passes the host check and is caught by the character scan.
TEST(CheckUrl, AcceptsHttpUrlsWithAHost) {
  EXPECT_TRUE(check_url("http://localhost:3000/"));
  EXPECT_TRUE(check_url("https://a.example"));
  EXPECT_FALSE(check_url("localhost:3000"));
  EXPECT_FALSE(check_url("http:///x"));
  EXPECT_FALSE(check_url("http://:80/"));
  EXPECT_FALSE(check_url("http://a b/"));
}

TEST(WindowIcon, Is32By32RgbaWithContent) {
  auto icon = window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  int opaque = 0, clear = 0;
  for (int i = 0; i < 32 * 32; ++i) {
    // Alpha is the fourth byte of each pixel. Half-transparent edge pixels count as neither, so
    // the two totals need not add up to 1024.
    if (icon.rgba[i * 4 + 3] == 255) ++opaque;
    if (icon.rgba[i * 4 + 3] == 0) ++clear;
  }
  EXPECT_GT(opaque, 600);  // the tile
  EXPECT_GT(clear, 0);     // rounded corners
}

}  // namespace
}  // namespace app_lib::config
