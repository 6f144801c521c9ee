/*
 * Checks parse_url with two tables: URLs with the parts expected from them, and malformed input
 * that must fail without its query appearing in the error. Nothing is connected, so "https" passes
 * here; refusing a scheme is left to the client.
 */
#include "platform/websocket/url.hpp"

#include <gtest/gtest.h>

namespace platform::ws {
namespace {

TEST(WsUrl, SplitsWhatTheClientActsOn) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* authority;
    const char* host;
    std::uint16_t port;
    const char* target;
  };
  // The rows pin down the less obvious rules: "%26" stays encoded, "user:pw@" is dropped, a query
  // without a path gains a "/", a fragment is cut off, and ":80" is accepted with an empty host.
  const Case cases[] = {
      {"wss://10.0.0.5/v1/realtime/ws?token=a%26b", "wss", "10.0.0.5", "10.0.0.5", 0, "/v1/realtime/ws?token=a%26b"},
      {"ws://10.0.0.5:8080/v1/realtime/ws", "ws", "10.0.0.5:8080", "10.0.0.5", 8080, "/v1/realtime/ws"},
      {"ws://user:pw@shop.example:81?x=1", "ws", "shop.example:81", "shop.example", 81, "/?x=1"},
      {"ws://[::1]:9000/p#frag", "ws", "[::1]:9000", "::1", 9000, "/p"},
      {"https://h", "https", "h", "h", 0, "/"},
      {"ws://:80/p", "ws", ":80", "", 80, "/p"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->authority, c.authority) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

TEST(WsUrl, RefusesWhatIsNoUrlWithoutRepeatingIt) {
  // The bad ports fail for different reasons: 99999 is a number above 65535, while "x" is no
  // number at all.
  for (const char* bad : {"", "no-scheme?token=secret", "ws:///path?token=secret", "ws://h:99999/?token=secret",
                          "ws://h:x/?token=secret", "ws://[::1/?token=secret", "w s://h/?token=secret"}) {
    auto u = parse_url(bad);
    ASSERT_FALSE(u.ok()) << bad;
    EXPECT_EQ(u.error().find("secret"), std::string::npos) << u.error();
  }
}

}  // namespace
}  // namespace platform::ws
