/*
 * Feeds hand-made variable maps to the settings reader, so the results do not depend on the
 * process that runs the tests. The tests go from nothing set, through every value moved, to values
 * that cannot be used, and finish with the port list parser on its own.
 */
#include "app/src/config/environment.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::config::Environment;
using app_lib::config::parse_ports;
using app_lib::config::read_settings;

TEST(StartupSettings, ThePublicDefaultsWhenNothingIsSet) {
  auto s = read_settings({});
  EXPECT_TRUE(s.folders.empty());
  EXPECT_FALSE(s.resource_dir);
  EXPECT_TRUE(s.fake_monitors.empty());
  EXPECT_EQ(s.desktop.speed_test_url, "https://speed.cloudflare.com");
  EXPECT_EQ(s.desktop.geocoder_url, "https://api.opencagedata.com");
  // The missing key is kept as an error inside the settings, and reading them still succeeds.
  ASSERT_FALSE(s.desktop.geocoder_key);
  EXPECT_EQ(s.desktop.geocoder_key.error(), "environment variable not found");
  EXPECT_EQ(s.desktop.sign_in.ports, (std::vector<std::uint16_t>{47821, 47822, 47823}));
  // Sign-in must share the application's steady clock rather than hold one of its own.
  EXPECT_EQ(s.desktop.sign_in.clock, s.desktop.clocks.steady);
}

TEST(StartupSettings, TheVariablesMoveThem) {
  auto s = read_settings({{"HOME", "/h"},
                          {"XDG_DATA_HOME", "/d"},
                          {"PATH", "/bin"},
                          {"KAVDRON_RESOURCE_DIR", "/opt/kavdron"},
                          {"KAVDRON_SPEEDTEST_URL", "http://127.0.0.1:9/"},
                          {"KAVDRON_GEOCODER_URL", "http://127.0.0.1:8//"},
                          {"KAVDRON_OAUTH_PORTS", "0"},
                          {"KAVDRON_FAKE_MONITORS", R"([{"name":"A","width":10,"height":20,"x":0,"y":0,"scale":1}])"},
                          {"OPENCAGE_API_KEY", "k"}});
  // PATH was set too but is left out: only the variables that the folders come from are passed on
  // here.
  EXPECT_EQ(s.folders, (Environment{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}));
  EXPECT_EQ(s.resource_dir, std::filesystem::path("/opt/kavdron"));
  ASSERT_EQ(s.fake_monitors.size(), 1u);
  EXPECT_EQ(s.fake_monitors[0].name, "A");
  // Trailing slashes are stripped, however many there are: "8//" below also ends as "8".
  EXPECT_EQ(s.desktop.speed_test_url, "http://127.0.0.1:9");
  EXPECT_EQ(s.desktop.geocoder_url, "http://127.0.0.1:8");
  ASSERT_TRUE(s.desktop.geocoder_key);
  EXPECT_EQ(*s.desktop.geocoder_key, "k");
  EXPECT_EQ(s.desktop.sign_in.ports, std::vector<std::uint16_t>{0});
}

TEST(StartupSettings, EmptyOrUnusableValuesKeepTheDefaults) {
  // In the key, \xFF is a single byte that cannot occur in UTF-8; the escape stops at "k", which
  // is no hex digit.
  auto s = read_settings({{"KAVDRON_RESOURCE_DIR", ""},
                          {"KAVDRON_SPEEDTEST_URL", ""},
                          {"KAVDRON_OAUTH_PORTS", "junk"},
                          {"KAVDRON_FAKE_MONITORS", "not json"},
                          {"OPENCAGE_API_KEY", "bad\xFFkey"}});
  EXPECT_FALSE(s.resource_dir);
  EXPECT_EQ(s.desktop.speed_test_url, "https://speed.cloudflare.com");
  // "junk" yields no port at all, and an empty list falls back to the defaults.
  EXPECT_EQ(s.desktop.sign_in.ports, (std::vector<std::uint16_t>{47821, 47822, 47823}));
  EXPECT_TRUE(s.fake_monitors.empty());
  ASSERT_FALSE(s.desktop.geocoder_key);
  EXPECT_EQ(s.desktop.geocoder_key.error(), "environment variable was not valid unicode");
  // An empty key is a key: the service answers for it.
  auto empty_key = read_settings({{"OPENCAGE_API_KEY", ""}});
  ASSERT_TRUE(empty_key.desktop.geocoder_key);
  EXPECT_EQ(*empty_key.desktop.geocoder_key, "");
}

// The parser itself returns an empty list when nothing is usable; the fallback belongs to
// read_settings. In the mixed case, 70000 is beyond the 16-bit range and -1 is negative, so 5003
// alone remains.
TEST(StartupSettings, SignInPortsAreTheValidItemsOfTheList) {
  struct Case {
    const char* text;
    std::vector<std::uint16_t> ports;
  } cases[] = {
      {"5001,5002", {5001, 5002}}, {"5001", {5001}}, {"x,5003,,70000,-1", {5003}},
      {"0", {0}},                  {"", {}},         {"junk", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ports(c.text), c.ports) << c.text;
}

}  // namespace
