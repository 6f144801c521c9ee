/*
 * Exercises the WebSocket client against a local scripted server, over plain TCP and through a TLS
 * front. A test scripts the server where it needs special behaviour, opens a connection, then
 * compares either the frames it reads or what the server recorded. The client's coroutines are
 * driven with block_on, so the steps of a test run strictly in order. What the server notes down
 * happens apart from the client, so several checks on it poll with eventually.
 */
#include "platform/websocket/client.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tls_front.hpp"
#include "tests/support/ws_server.hpp"

namespace platform::ws {
namespace {

using kv_test::eventually;
using kv_test::WsOut;
using kv_test::WsScript;

// Blocks the calling thread until the connect task ends and passes its Result on untouched, so
// failing cases can look at both the error text and the HTTP status.
Result<std::unique_ptr<WebSocket>, Error> open(std::string url, ConnectOptions options = {}) {
  return rt::block_on(connect(std::move(url), std::move(options)));
}

// GoogleTest builds a new fixture for each test, so every test has its own server and starts with
// an empty record of handshakes.
class WsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  kv_test::WsServer server;
};

TEST_F(WsClientTest, HandshakeCarriesExactlyTheStandardHeaders) {
  auto ws = open(server.url("/v1/realtime/ws?token=abc"));
  ASSERT_TRUE(ws.ok()) << ws.error().text;
  auto hs = server.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/v1/realtime/ws?token=abc");
  std::vector<std::string> names;
  for (const auto& [name, value] : hs[0].headers) names.push_back(name);
  // Comparing whole vectors checks names, order and number together: one extra header, such as
  // User-Agent or Origin, fails here. The indexes passed to value() below depend on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                             "Sec-WebSocket-Version"}));
  auto value = [&](std::size_t i) { return hs[0].headers[i].second; };
  EXPECT_EQ(value(0), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(value(1), "websocket");
  EXPECT_EQ(value(2), "Upgrade");
  EXPECT_EQ(value(3).size(), 24u);  // 16 bytes in base64
  EXPECT_EQ(value(4), "13");
}

TEST_F(WsClientTest, RefusedUpgradeGivesTheHttpStatus) {
  for (int status : {401, 403, 500}) {
    // The script is replaced before each open, so one server can refuse three upgrades in turn.
    // With 401 the error must read "HTTP 401" and carry http_status 401.
    server.script({WsScript{.status = status}});
    auto ws = open(server.url("/v1/realtime/ws?token=abc"));
    ASSERT_FALSE(ws.ok());
    EXPECT_EQ(ws.error().text, "HTTP " + std::to_string(status));
    EXPECT_EQ(ws.error().http_status, status);
  }
}

TEST_F(WsClientTest, FailuresAreOneLineWithoutTheUrl) {
  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {"https://127.0.0.1:" + std::to_string(server.port()) + "/?token=secret", "unsupported URL scheme \"https\""},
      {"ws://127.0.0.1:1/?token=secret", "connect failed"},
      {"ws:///?token=secret", "invalid URL"},
      {"ws://:9/?token=secret", "no host"},
  };
  for (const auto& c : cases) {
    auto ws = open(c.url);
    ASSERT_FALSE(ws.ok()) << c.url;
    EXPECT_NE(ws.error().text.find(c.text), std::string::npos) << ws.error().text;
    // Every URL above carries "token=secret", so this word in an error would mean that the query
    // leaked into it.
    EXPECT_EQ(ws.error().text.find("secret"), std::string::npos) << ws.error().text;
    EXPECT_EQ(ws.error().text.find('\n'), std::string::npos);
    EXPECT_EQ(ws.error().http_status, 0);
  }
  EXPECT_TRUE(server.handshakes().empty());  // the https URL sent no request
}

// Reads one frame at a time until it has n, so it waits forever if fewer come; only after a Close
// or Error can more be asked for than were sent. The socket is held by reference and must outlive
// the task.
rt::Task<std::vector<Frame>> frames(WebSocket& ws, std::size_t n) {
  std::vector<Frame> out;
  while (out.size() < n) out.push_back(co_await ws.next());
  co_return out;
}

TEST_F(WsClientTest, FramesArriveInOrderAndEndWithTheClose) {
  server.script({WsScript{.on_first = {WsOut::text("one"), WsOut::binary("\x01\x02"), WsOut::ping(),
                                       WsOut::text("two"), WsOut::close()}}});
  auto ws = open(server.url());
  ASSERT_TRUE(ws.ok());
  ASSERT_TRUE(rt::block_on((*ws)->send_text("hello")).ok());
  // Five frames are scripted and six are read: the extra read proves that next() after a Close
  // gives Close again instead of waiting. The ping takes its place in the sequence although the
  // client answers it itself.
  auto got = rt::block_on(frames(**ws, 6));
  using K = Frame::Kind;
  // Frame has no equality operator, so kind and data are copied into pairs that can be compared as
  // one list.
  std::vector<std::pair<K, std::string>> seen;
  for (auto& f : got) seen.emplace_back(f.kind, f.data);
  EXPECT_EQ(seen, (std::vector<std::pair<K, std::string>>{
                      {K::Text, "one"}, {K::Binary, "\x01\x02"}, {K::Ping, ""}, {K::Text, "two"}, {K::Close, ""},
                      {K::Close, ""}}));
  EXPECT_EQ(server.texts(0), std::vector<std::string>{"hello"});
}

TEST_F(WsClientTest, PingAndCloseReachTheServer) {
  auto ws = open(server.url());
  ASSERT_TRUE(ws.ok());
  ASSERT_TRUE(rt::block_on((*ws)->send_text("sub")).ok());
  ASSERT_TRUE(rt::block_on((*ws)->ping()).ok());
  // A pong is delivered through next() like any other frame, so it is read here before the
  // connection is closed.
  auto pong = rt::block_on((*ws)->next());
  EXPECT_EQ(pong.kind, Frame::Kind::Pong);
  EXPECT_EQ(pong.data, "");
  ASSERT_TRUE(eventually([&] { return server.pings(0) == 1; }));
  rt::block_on((*ws)->close());
  // The optional tells "no close frame yet" from a close frame with an empty payload. Asserting
  // that it has a value also makes the dereference below valid.
  ASSERT_TRUE(eventually([&] { return server.client_close(0).has_value(); }));
  EXPECT_EQ(*server.client_close(0), "");  // no status code, no reason
}

TEST_F(WsClientTest, DroppedConnectionEndsWithAnError) {
  server.script({WsScript{.on_first = {WsOut::drop()}}});
  auto ws = open(server.url());
  ASSERT_TRUE(ws.ok());
  // The drop may come before the frame is out, so its send can fail as well; the reading side
  // must end with the error either way.
  (void)rt::block_on((*ws)->send_text("sub"));
  // A lost connection is reported as a frame, since next() has no error result: first Error with
  // the reason in data, then Close on the following call.
  auto f = rt::block_on((*ws)->next());
  EXPECT_EQ(f.kind, Frame::Kind::Error);
  EXPECT_NE(f.data.find("websocket read failed"), std::string::npos);
  EXPECT_EQ(rt::block_on((*ws)->next()).kind, Frame::Kind::Close);
}

TEST_F(WsClientTest, WssVerifiesTheCertificateAgainstTheHost) {
  kv_test::TempDir dir;
  // The front forwards to the plain server and is given this directory, so dir is declared first
  // and therefore destroyed last.
  kv_test::TlsFront front(server.port(), dir.path());
  ASSERT_TRUE(front.ready());
  const ConnectOptions trust{front.ca_file().string()};
  const auto port = std::to_string(front.port());

  auto ws = open("wss://127.0.0.1:" + port + "/v1/realtime/ws?token=abc", trust);
  ASSERT_TRUE(ws.ok()) << ws.error().text;
  ASSERT_TRUE(rt::block_on((*ws)->send_text("over tls")).ok());
  // Seeing the text on the plain server shows that it passed through the front decrypted, not just
  // that the client's send succeeded.
  ASSERT_TRUE(eventually([&] { return server.texts(0) == std::vector<std::string>{"over tls"}; }));

  // The certificate names only 127.0.0.1.
  auto other = open("wss://localhost:" + port + "/v1/realtime/ws", trust);
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().text.find("TLS handshake failed"), std::string::npos) << other.error().text;

  // Not trusted without the test CA.
  auto untrusted = open("wss://127.0.0.1:" + port + "/v1/realtime/ws");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().text.find("certificate verify failed"), std::string::npos) << untrusted.error().text;
}

}  // namespace
}  // namespace platform::ws
