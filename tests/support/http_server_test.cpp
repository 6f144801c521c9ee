// The test server itself, spoken to with plain sockets so that its faults
// are not confused with the HTTP client's.
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Sends `raw` and reads until the server closes the connection.
std::string exchange(std::uint16_t port, const std::string& raw) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  // Connect and write throw on failure, which fails the calling test; only the read below takes an
  // error code.
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer(raw));
  std::string out;
  boost::system::error_code ec;
  // This read has no length limit, so it finishes only on an error, normally end of stream. Taking
  // it in `ec` keeps that from throwing. A request must therefore ask for Connection: close or
  // name a path that closes, or the call would wait on an open connection.
  asio::read(s, asio::dynamic_buffer(out), ec);
  return out;
}

TEST(HttpServer, AnswersScriptedPathsAndLogsRequests) {
  kv_test::HttpServer server;
  server.start();
  kv_test::ScriptedResponse r = kv_test::ScriptedResponse::json(201, "{\"a\":1}");
  r.headers.emplace_back("X-Extra", "yes");
  server.on("/a", r);

  std::string reply = exchange(server.port(),
                               "POST /a?x=1 HTTP/1.1\r\nHost: t\r\nX-Req: 7\r\nContent-Length: 3\r\n"
                               "Connection: close\r\n\r\nabc");
  // The whole reply is compared, so header order counts too: the extra header stands between
  // Content-Type and Content-Length. The length 7 is that of {"a":1}.
  EXPECT_EQ(reply,
            "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Extra: yes\r\n"
            "Content-Length: 7\r\n\r\n{\"a\":1}");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/a?x=1");
  EXPECT_EQ(log[0].path, "/a");
  EXPECT_EQ(log[0].query, "x=1");
  // Looked up in lower case although the client sent X-Req, so the lookup has to ignore case.
  EXPECT_EQ(log[0].header("x-req"), "7");
  EXPECT_EQ(log[0].body, "abc");

  EXPECT_NE(exchange(server.port(), "GET /other HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
                .find("HTTP/1.1 404 Not Found"),
            std::string::npos);
}

TEST(HttpServer, ServesAListInOrderThenRepeatsTheLast) {
  kv_test::HttpServer server;
  server.start();
  server.on("/s", std::vector{kv_test::ScriptedResponse::text(200, "one"), kv_test::ScriptedResponse::text(200, "two")});
  const std::string get = "GET /s HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  // Three requests against a list of two: the third has no entry of its own and must get "two"
  // again.
  for (const char* want : {"one", "two", "two"}) {
    auto reply = exchange(server.port(), get);
    EXPECT_TRUE(reply.ends_with(std::string("\r\n\r\n") + want)) << reply;
  }
}

TEST(HttpServer, SendsChunksAndClosesOrStallsOnRequest) {
  kv_test::HttpServer server;
  server.start();
  kv_test::ScriptedResponse chunked;
  chunked.chunks = {"ab", "cde"};
  server.on("/chunked", chunked);
  server.on("/close", kv_test::ScriptedResponse::close());
  server.on("/stall", kv_test::ScriptedResponse::stall());

  auto reply = exchange(server.port(), "GET /chunked HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  // Each chunk goes out as its size, then its bytes: 2 for "ab", 3 for "cde", and a zero-sized
  // chunk ends the body.
  EXPECT_TRUE(reply.ends_with("Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n")) << reply;
  EXPECT_EQ(exchange(server.port(), "GET /close HTTP/1.1\r\nHost: t\r\n\r\n"), "");

  // A stalled request holds its connection until the client lets go.
  asio::io_context ioc;
  {
    // The socket lives in this inner block so that its destructor closes the connection before the
    // last check.
    tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(s, asio::buffer(std::string("GET /stall HTTP/1.1\r\nHost: t\r\n\r\n")));
    // The third request is the stalled one, after /chunked and /close. Waiting for it makes sure
    // the server has read it before the closed connections are counted; those are the first two.
    ASSERT_TRUE(server.wait_for_requests(3));
    EXPECT_EQ(server.closed_connections(), 2u);
  }
  EXPECT_TRUE(server.wait_for_closed(3));
}

}  // namespace
