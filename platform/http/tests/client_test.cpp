/*
 * Runs the HTTP client against servers on the loopback address and checks both what the caller
 * gets and what the server saw. Most tests script a path on the fixture's server, drive one
 * request to its end with run(), then compare the result with the server's log and counts. Where a
 * test needs a peer that breaks the protocol or stays silent, it opens its own socket instead. The
 * tests of cancelling and of limits on concurrency spawn their requests, wait until the server has
 * seen them, and only then abort or compare, so that nothing depends on how fast a request starts.
 */
#include "platform/http/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace {

namespace http = platform::http;
namespace rt = platform::rt;
using kv_test::ScriptedResponse;
using Kind = http::Error::Kind;

// Blocks the test until the task is done and hands back its result. A test that needs several
// requests in flight at once has to spawn them instead.
template <class T>
T run(rt::Task<T> t) {
  return rt::block_on(std::move(t));
}

using Outcome = std::optional<platform::Result<http::Response, http::Error>>;

// Spawned: it takes the request and where to put its outcome by value, so both live in its
// frame whatever becomes of the caller's.
rt::Task<void> fetch_into(rt::Task<platform::Result<http::Response, http::Error>> request,
                          std::shared_ptr<Outcome> out) {
  auto r = co_await std::move(request);
  // A null `out` is for requests that only have to occupy the client. Otherwise the optional stays
  // empty until the request has ended, which lets a test tell "not finished" from "failed".
  if (out) out->emplace(std::move(r));
}

// GoogleTest builds a new fixture for each test, so each one has its own server, and its counts of
// requests and connections start from nothing.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  kv_test::HttpServer server;
};

TEST_F(ClientTest, GetReturnsStatusHeadersAndBody) {
  auto r = ScriptedResponse::json(200, "{\"ok\":true}");
  r.headers.emplace_back("X-Shop", "s1");
  server.on("/a", r);
  http::Client client;
  auto res = run(client.get(server.url("/a?x=1"), {{"X-Req", "7"}}));
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  // The server sent "X-Shop"; the lookup in lower case shows that header names match whatever
  // their case.
  EXPECT_EQ(res->headers().find("x-shop"), "s1");
  EXPECT_EQ(res->head.content_length, 11u);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  // The path was scripted as "/a" but the log keeps the target as sent, query included.
  EXPECT_EQ(log[0].target, "/a?x=1");
  EXPECT_EQ(log[0].header("X-Req"), "7");
}

TEST_F(ClientTest, PostSendsBodyAndContentType) {
  server.on("/push", ScriptedResponse::json(201, "{}"));
  http::Client client;
  std::string big(300000, 'x');  // large enough that a 100-continue round trip would show
  auto res = run(client.send(http::Request::post(server.url("/push"), big, "application/json")));
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status(), 201);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, big);
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // With "Expect: 100-continue" a client may hold the body back until the server agrees to take
  // it. The missing header shows that this body went out without asking.
  EXPECT_FALSE(log[0].header("Expect"));
}

TEST_F(ClientTest, ErrorStatusIsAnAnswerNotAFailure) {
  server.on("/gone", ScriptedResponse::text(404, "nope"));
  http::Client client;
  auto res = run(client.get(server.url("/gone")));
  ASSERT_TRUE(res);
  // A 404 comes back as a value with its body, so a caller who cares about the status has to look
  // at it; testing the result for success is not enough.
  EXPECT_EQ(res->status(), 404);
  EXPECT_EQ(res->body, "nope");
}

TEST_F(ClientTest, ChunkedBodyIsCollectedWhole) {
  ScriptedResponse r;
  r.chunks = {"ab", "cd", "ef"};
  server.on("/c", r);
  http::Client client;
  auto res = run(client.get(server.url("/c")));
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->body, "abcdef");
  // Chunked framing announces no total, so the length stays empty instead of being filled in with
  // the 6 bytes collected.
  EXPECT_FALSE(res->head.content_length);
}

TEST_F(ClientTest, BadHeadersAndUrlsAreRefusedBeforeAnythingIsSent) {
  // `want` is a prefix of the error text. The two strings with a NUL inside are built with an
  // explicit length of 5, as a plain literal would end at the NUL.
  struct Case {
    std::string url;
    http::Header header;
    std::string want;
  } cases[] = {
      {"/a", {"Authorization", "Bearer t\r\nX-Injected: 1", true}, "invalid value for header Authorization"},
      {"/a", {"X-A", "line\nbreak"}, "invalid value for header X-A"},
      {"/a", {"X-A", std::string("nul\0x", 5)}, "invalid value for header X-A"},
      {"/a", {"X-A", "bell\x07"}, "invalid value for header X-A"},
      {"/a", {"X-A", "del\x7f"}, "invalid value for header X-A"},
      {"/a", {"Bad Name", "v"}, "invalid header name"},
      {"/a", {"Bad:Name", "v"}, "invalid header name"},
      {"/a", {"", "v"}, "invalid header name"},
      {"ftp://127.0.0.1/x", {"X-A", "v"}, "URL scheme is not http or https"},
      {"file:///etc/passwd", {"X-A", "v"}, "URL scheme is not http or https"},
      {"not a url", {"X-A", "v"}, "invalid URL: "},
      {"", {"X-A", "v"}, "invalid URL: "},
      {std::string("/a\0/b", 5), {"X-A", "v"}, "invalid URL: it holds a NUL character"},
  };
  http::Client client;
  for (const auto& c : cases) {
    // Entries that start with "/" are paths on the fixture's server; the rest, the empty one
    // included, go to the client as they stand.
    std::string url = c.url.starts_with("/") ? server.url(c.url) : c.url;
    auto res = run(client.get(url, {c.header}));
    ASSERT_FALSE(res) << url;
    EXPECT_EQ(res.error().kind, Kind::InvalidRequest);
    EXPECT_TRUE(res.error().text.starts_with(c.want)) << res.error().text;
    // The message names the header at fault but does not repeat its value, which may be a
    // credential.
    EXPECT_EQ(res.error().text.find("Bearer"), std::string::npos);
  }
  // A tab inside a value is allowed.
  server.on("/a", ScriptedResponse::text(200, "ok"));
  EXPECT_TRUE(run(client.get(server.url("/a"), {{"X-A", "a\tb"}})));
  // Only the request with the tab got through. Had one of the refused cases aimed at this server
  // been sent, or even connected, these counts would be higher.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ClientTest, RedirectsAreFollowedOverHttpOnly) {
  // Builds a 302 with an empty body; `location` may be a path or a full URL and is sent unchanged.
  auto to = [](std::string location) {
    ScriptedResponse r = ScriptedResponse::text(302, "");
    r.headers.emplace_back("Location", std::move(location));
    return r;
  };
  server.on("/old", to("/new"));
  server.on("/new", ScriptedResponse::text(200, "arrived"));
  server.on("/ftp", to("ftp://127.0.0.1/file"));
  server.on("/file", to("file:///etc/passwd"));
  server.on("/loop", to("/loop"));

  http::Client client;
  auto ok = run(client.get(server.url("/old")));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "arrived");
  // After a redirect the head carries the final address, with the relative "/new" resolved against
  // the first URL.
  EXPECT_EQ(ok->head.url, server.url("/new"));

  for (const char* path : {"/ftp", "/file"}) {
    auto res = run(client.get(server.url(path)));
    ASSERT_FALSE(res) << path;
    // The refusal is an error, not the 302 handed back, so a caller can't mistake it for an
    // answer.
    EXPECT_EQ(res.error().kind, Kind::Redirect);
    EXPECT_TRUE(res.error().text.starts_with("redirect to a URL that is not http or https refused")) << res.error().text;
  }
  auto loop = run(client.get(server.url("/loop")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, Kind::Redirect);
  EXPECT_TRUE(loop.error().text.starts_with("too many redirects")) << loop.error().text;

  // Zero redirects means "do not follow", not "fail on the first": the 302 itself is the answer.
  http::Client no_follow(http::Options{.max_redirects = 0});
  auto raw = run(no_follow.get(server.url("/old")));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status(), 302);
}

TEST_F(ClientTest, ConnectionRefusedHasItsOwnText) {
  std::uint16_t closed_port;
  {
    // The server lives only for this block. It is started to learn a free port, and its destructor
    // closes that port again before the client tries it.
    kv_test::HttpServer gone;
    closed_port = gone.start();
  }
  http::Client client;
  auto res = run(client.get("http://127.0.0.1:" + std::to_string(closed_port) + "/x?key=secret"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, Kind::Connect);
  EXPECT_TRUE(res.error().text.starts_with("connection refused: ")) << res.error().text;
  // The error text can end up in a log, so the query string, where keys are often passed, is left
  // out of it.
  EXPECT_EQ(res.error().text.find("secret"), std::string::npos);
  EXPECT_EQ(res.error().status, 0);
}

TEST_F(ClientTest, TotalTimeoutEndsAStalledRequest) {
  server.on("/stall", ScriptedResponse::stall());
  http::Client client(http::Options{.total_timeout = std::chrono::milliseconds(150)});
  auto res = run(client.get(server.url("/stall")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, Kind::Timeout);
  EXPECT_TRUE(res.error().text.starts_with("request timed out: ")) << res.error().text;
  // The timeout also has to close the connection, not just give up waiting; the server sees it go.
  EXPECT_TRUE(server.wait_for_closed(1));
}

TEST_F(ClientTest, ReadTimeoutEndsARequestWhoseBodyStops) {
  ScriptedResponse r;
  r.chunks = {"first", "never in time"};
  // The first chunk arrives and the second would follow only after 30 s, so the silence falls in
  // the middle of a body whose head has already been read.
  r.chunk_delay = std::chrono::seconds(30);
  server.on("/drip", r);
  server.on("/stall", ScriptedResponse::stall());
  ScriptedResponse slow;
  slow.chunks = {"a", "b", "c", "d", "e", "f"};
  slow.chunk_delay = std::chrono::milliseconds(80);  // always within the limit, though the whole takes longer
  server.on("/steady", slow);
  http::Client client(http::Options{.read_timeout = std::chrono::milliseconds(250)});

  auto body_stops = run(client.get(server.url("/drip")));
  ASSERT_FALSE(body_stops);
  EXPECT_EQ(body_stops.error().kind, Kind::Timeout);
  EXPECT_EQ(body_stops.error().text, "read timed out: no data for 250 ms");
  // An error keeps the status if the head had arrived before the failure. The stalled request
  // below never got one and reports 0.
  EXPECT_EQ(body_stops.error().status, 200);

  auto no_head = run(client.get(server.url("/stall")));
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error().kind, Kind::Timeout);
  EXPECT_EQ(no_head.error().status, 0);

  // The limit applies to each silence, not to the whole transfer. Six chunks have at least five
  // gaps of 80 ms, 400 ms together, which is over the limit of 250 ms, yet no single gap reaches
  // it.
  auto steady = run(client.get(server.url("/steady")));
  ASSERT_TRUE(steady) << steady.error().text;
  EXPECT_EQ(steady->body, "abcdef");
}

TEST_F(ClientTest, ConnectTimeoutCoversTheTlsHandshake) {
  // A listener that accepts TCP and never says a word.
  boost::asio::io_context ioc;
  // Nothing calls accept(). The kernel completes the TCP handshake for a listening socket by
  // itself, so the client gets connected and then waits for a TLS answer that doesn't come. Port 0
  // asks for any free port.
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = silent.local_endpoint().port();
  http::Client client(http::Options{.connect_timeout = std::chrono::milliseconds(150)});
  auto res = run(client.get("https://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, Kind::Timeout);
  // The time runs until TLS is set up, so the text speaks of connecting although TCP was already
  // through.
  EXPECT_TRUE(res.error().text.starts_with("connect timed out: ")) << res.error().text;
}

TEST_F(ClientTest, TlsFailureHasItsOwnText) {
  // Plain HTTP where TLS is expected.
  server.on("/", ScriptedResponse::text(200, "plain"));
  http::Client client;
  auto res = run(client.get("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_FALSE(res);
  // TCP connected without trouble, so the kind is Tls and not Connect.
  EXPECT_EQ(res.error().kind, Kind::Tls);
  EXPECT_TRUE(res.error().text.starts_with("TLS error: ")) << res.error().text;
}

// Answers each connection with `reply` after reading the request head, then closes.
class CannedServer {
 public:
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    // Started in the constructor's body, when the acceptor, the context and the flag have all been
    // initialised; the thread uses them at once.
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      for (;;) {
        boost::asio::ip::tcp::socket s(ioc_);
        acceptor_.accept(s, ec);
        // Leaves on a failed accept or on the destructor's wake-up connection, which gets no
        // reply.
        if (ec || stopping_) return;
        boost::asio::streambuf head;
        boost::asio::read_until(s, head, "\r\n\r\n", ec);
        // Errors on one connection are dropped on purpose: a client may hang up before it has
        // taken the whole reply, as with an oversized header, and the loop must go on to the next
        // accept.
        boost::asio::write(s, boost::asio::buffer(reply_), ec);
        // Ending the stream is what marks the end of a reply that announces no length.
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      }
    });
  }
  // The order matters. The flag is set first, then a throwaway connection wakes the thread from
  // its blocking accept(), and then the thread is joined. Without the connection the join would
  // wait forever, and without the join destroying the thread object would terminate the process.
  ~CannedServer() {
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(ioc_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  // Usable as soon as the constructor returns, since the acceptor is already listening by then.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

 private:
  std::string reply_;
  // Must stay above the acceptor, which is built from it; members are initialised in the order
  // they are declared.
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_{ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  // Atomic because the test's thread writes it while the server's thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(ClientTest, AnswersThatAreNotHttpReadAsWhatTheyAre) {
  struct Case {
    const char* name;
    std::string reply;
    const char* want;
  } cases[] = {
      {"HTTP/0.9 (a body without a head)", "hello there\n", "the answer is not HTTP: "},
      {"status 0", "HTTP/1.1 000 Zero\r\nContent-Length: 0\r\n\r\n", "the answer is not HTTP: "},
      {"garbage status line", "HTTP/1.1 abc\r\n\r\n", "the answer is not HTTP: "},
      {"a 50 MB header", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(50 << 20, 'a') + "\r\n\r\n",
       "response header too large: "},
  };
  http::Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server for each case, joined at the end of the round, also when an ASSERT returns early.
    CannedServer canned(c.reply);
    auto res = run(client.get(canned.url()));
    ASSERT_FALSE(res);
    // All four cases share one kind, so only the text tells an answer that isn't HTTP from one
    // whose header is too large.
    EXPECT_EQ(res.error().kind, Kind::Transport);
    EXPECT_TRUE(res.error().text.starts_with(c.want)) << res.error().text;
  }
}

TEST_F(ClientTest, BodyCutShortIsATransportErrorCarryingTheStatus) {
  auto r = ScriptedResponse::text(200, "abc");
  // Replaces the whole header list, so the announced length is 10 while the body has 3 bytes; the
  // connection then closes with 7 still owed.
  r.headers = {{"Content-Length", "10"}, {"Connection", "close"}};
  server.on("/short", r);
  server.on("/nothing", ScriptedResponse::close());
  http::Client client;
  auto cut = run(client.get(server.url("/short")));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Kind::Transport);
  EXPECT_EQ(cut.error().status, 200);
  auto none = run(client.get(server.url("/nothing")));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, Kind::Transport);
  EXPECT_TRUE(none.error().text.starts_with("connection closed before any response")) << none.error().text;
  // The connection was accepted but closed without a head, so there is no status to report, unlike
  // the body cut short above.
  EXPECT_EQ(none.error().status, 0);
}

// Records what reaches it; refuses after `refuse_after` writes when set.
struct RecordingSink : http::BodySink {
  platform::Result<void, std::string> head(const http::Head& h) override {
    // Keeps every status passed in, so a test can see whether a head arrived and how many did.
    heads.push_back(h.status);
    return {};
  }
  platform::Result<void, std::string> write(std::string_view chunk) override {
    // A refused write is not counted, so every later one would be refused too. With refuse_at = 1
    // the first chunk is taken and the second refused; with 0 nothing is taken.
    if (refuse_at && writes == *refuse_at) return platform::err("disk full");
    ++writes;
    body.append(chunk);
    return {};
  }
  std::vector<int> heads;
  std::string body;
  int writes = 0;
  std::optional<int> refuse_at;
};

TEST_F(ClientTest, StreamsToASinkThatMayRefuse) {
  ScriptedResponse r;
  r.chunks = {std::string(1000, 'a'), std::string(1000, 'b'), std::string(1000, 'c')};
  // The pause keeps the chunks apart on their way. If two were delivered as one write, the
  // refusing sink below would hold something other than exactly the first 1000 bytes.
  r.chunk_delay = std::chrono::milliseconds(20);
  server.on("/media", r);
  http::Client client;

  RecordingSink all;
  // With a sink the result is only the head; the body goes to the sink while it arrives.
  auto head = run(client.send(http::Request::get(server.url("/media")), all));
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(all.heads, std::vector<int>{200});
  EXPECT_EQ(all.body.size(), 3000u);

  RecordingSink refusing;
  refusing.refuse_at = 1;
  auto refused = run(client.send(http::Request::get(server.url("/media")), refusing));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Refused);
  // The sink's own words become the error text, and the kind tells the caller that the sink, not
  // the network, ended the transfer.
  EXPECT_EQ(refused.error().text, "disk full");
  EXPECT_EQ(refused.error().status, 200);
  EXPECT_EQ(refusing.body, std::string(1000, 'a'));
}

// Sets an environment variable for one scope, restoring what was there.
class ScopedEnv {
 public:
  // A null `value` removes the variable for the scope, which is not the same as setting it to an
  // empty string.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // Copied into a string, because the pointer from getenv() may no longer be valid after
    // setenv() or unsetenv().
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value, 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, not left behind empty.
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST_F(ClientTest, AProxyTunnelsAnswerIsNotTakenForTheResponse) {
  // A proxy that grants the tunnel, then hangs up before any TLS is spoken.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor proxy(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string request_line;
  // Serves exactly one connection. The thread writes `request_line` without a lock, so the test
  // may read it only after the join.
  std::thread serve([&] {
    boost::asio::ip::tcp::socket s(ioc);
    proxy.accept(s);
    std::string in;
    boost::system::error_code ec;
    boost::asio::read_until(s, boost::asio::dynamic_buffer(in), "\r\n\r\n", ec);
    // read_until may take in bytes past the delimiter, so the first line is cut out by its own
    // line end.
    request_line = in.substr(0, in.find("\r\n"));
    boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    s.close();
  });
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.local_endpoint().port());
  // Only the lower-case https_proxy is set. The other variables are cleared so that settings of
  // the machine running the test can't pick another proxy or exempt the host from it. All of them
  // must outlive the request.
  ScopedEnv https_proxy("https_proxy", address.c_str()), upper("HTTPS_PROXY", nullptr), all("ALL_PROXY", nullptr),
      all_lower("all_proxy", nullptr), no_proxy("no_proxy", nullptr), no_upper("NO_PROXY", nullptr);

  RecordingSink sink;
  http::Client client;
  auto res = run(client.send(http::Request::get("https://kavdron.test/page"), sink));
  // Joined before the first ASSERT: an early return with the thread still joinable would terminate
  // the process.
  serve.join();
  // The proxy is given the host name as written, along with 443, the default port of https.
  EXPECT_EQ(request_line, "CONNECT kavdron.test:443 HTTP/1.1");
  ASSERT_FALSE(res);
  // The proxy's own "200 Connection established" must not reach the sink as if the site had
  // answered. The call to front() is evaluated only if the check fails, when the list has an
  // entry.
  EXPECT_TRUE(sink.heads.empty()) << sink.heads.front();
  EXPECT_EQ(res.error().status, 0);
}

TEST_F(ClientTest, TheSinkJudgesTheHeadBeforeTheBodyArrives) {
  ScriptedResponse r;
  r.status = 404;
  r.chunks = {"", "body much later"};  // the head goes out at once, the body only after the delay
  r.chunk_delay = std::chrono::seconds(30);
  server.on("/late", r);
  struct RefuseErrors : http::BodySink {
    platform::Result<void, std::string> head(const http::Head& h) override {
      if (h.status != 200) return platform::err("HTTP " + std::to_string(h.status));
      return {};
    }
    platform::Result<void, std::string> write(std::string_view) override { return {}; }
  } sink;
  http::Client client;
  // Refusing in head() ends the transfer there. If the client waited for the body before asking
  // the sink, this call would take 30 s.
  auto res = run(client.send(http::Request::get(server.url("/late")), sink));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text, "HTTP 404");
  EXPECT_EQ(res.error().status, 404);
}

TEST_F(ClientTest, LimitedSinkChecksTheAnnouncedLengthAndEveryChunk) {
  server.on("/exact", ScriptedResponse::text(200, std::string(100, 'x')));
  server.on("/over", ScriptedResponse::text(200, std::string(101, 'x')));
  ScriptedResponse growing;
  growing.chunks = {std::string(60, 'a'), std::string(60, 'b')};
  server.on("/growing", growing);
  http::Client client;
  auto fetch = [&](const char* path, RecordingSink& inner) {
    // The limit is inclusive: 100 bytes pass and 101 do not. The wrapper and the inner sink both
    // stay alive while run() blocks.
    http::LimitedSink limited(inner, 100, "too big for the cache");
    return run(client.send(http::Request::get(server.url(path)), limited));
  };

  RecordingSink exact;
  EXPECT_TRUE(fetch("/exact", exact));
  EXPECT_EQ(exact.body.size(), 100u);

  RecordingSink over;
  auto r1 = fetch("/over", over);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().text, "too big for the cache");
  EXPECT_TRUE(over.heads.empty());  // refused on the head, nothing written
  EXPECT_TRUE(over.body.empty());

  RecordingSink grow;
  // No length is announced here, so the head passes and only counting can catch the excess: 60
  // bytes fit, 60 more would make 120. The first chunk has already reached the inner sink, so a
  // refused transfer can leave a partial body behind.
  auto r2 = fetch("/growing", grow);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, Kind::Refused);
  EXPECT_EQ(grow.body, std::string(60, 'a'));  // the chunk that passes the limit is never written
}

TEST_F(ClientTest, MaxBodyBytesFailsWithTooLarge) {
  server.on("/big", ScriptedResponse::text(200, std::string(64, 'x')));
  ScriptedResponse chunked;
  chunked.chunks = {std::string(40, 'a'), std::string(40, 'b')};
  server.on("/chunked", chunked);
  http::Client client;
  for (const char* path : {"/big", "/chunked"}) {
    auto req = http::Request::get(server.url(path));
    // One reply announces 64 bytes and the other sends 40 and 40 without a total, so both the
    // announced length and the running count are tested against 50.
    req.max_body_bytes = 50;
    auto res = run(client.send(req));
    ASSERT_FALSE(res) << path;
    // The request's own limit has its own kind, distinct from the Refused that a sink causes.
    EXPECT_EQ(res.error().kind, Kind::TooLarge);
    EXPECT_EQ(res.error().text, "response body is larger than 50 bytes");
  }
}

TEST_F(ClientTest, BodiesCollectedInMemoryAreBoundedByDefault) {
  ScriptedResponse endless;  // far past the limit, with no length announced
  // 65 chunks of 1 MiB each, one more than the default limit of 64 MiB, which is the 67108864
  // bytes in the error text.
  endless.chunks.assign(65, std::string(1 << 20, 'x'));
  server.on("/endless", endless);
  ScriptedResponse failing = endless;
  // An error status does not lift the limit; its body is collected in memory just the same.
  failing.status = 500;
  server.on("/failing", failing);
  http::Client client;
  EXPECT_EQ(client.options().max_memory_body_bytes, 64ull << 20);
  for (const char* path : {"/endless", "/failing"}) {
    auto res = run(client.get(server.url(path)));
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(res.error().kind, Kind::TooLarge);
    EXPECT_EQ(res.error().text, "response body is larger than 67108864 bytes");
  }
  // Streaming to a sink is the sink's business: the count goes past the limit.
  http::CountingSink counter;
  ASSERT_TRUE(run(client.send(http::Request::get(server.url("/endless")), counter)));
  EXPECT_EQ(counter.bytes, 65ull << 20);
}

TEST_F(ClientTest, ATransferThatReceivesNothingIsAbortedAfterTheStallTime) {
  server.on("/stall", ScriptedResponse::stall());
  http::Options options;
  options.stall_timeout = std::chrono::seconds(1);
  http::Client client(options);
  auto res = run(client.get(server.url("/stall")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, Kind::Timeout);
  // A client built without options also gives up on a silent transfer, only much later.
  EXPECT_EQ(http::Client().options().stall_timeout, std::chrono::minutes(5));
}

TEST_F(ClientTest, RequestsBeyondTheBoundWaitTheirTurn) {
  server.on("/stall", ScriptedResponse::stall());
  server.on("/a", ScriptedResponse::text(200, "ok"));
  http::Options options;
  options.max_in_flight = 2;
  http::Client client(options);
  auto third = std::make_shared<Outcome>();
  // These two pass no place for their outcome; they are there to take both turns.
  auto h1 = rt::spawn(fetch_into(client.get(server.url("/stall")), nullptr));
  auto h2 = rt::spawn(fetch_into(client.get(server.url("/stall")), nullptr));
  // Without this wait the third request could start early and take one of the two turns.
  ASSERT_TRUE(server.wait_for_requests(2));
  auto h3 = rt::spawn(fetch_into(client.get(server.url("/a")), third));
  // The third waits: no connection is opened for it while both turns are taken.
  EXPECT_FALSE(server.wait_for_requests(3, std::chrono::milliseconds(300)));
  EXPECT_EQ(server.connections(), 2u);
  // Aborting a request gives its turn back, and the waiting one then goes out without further
  // help.
  h1.abort();
  ASSERT_TRUE(server.wait_for_requests(3));
  rt::block_on(h3.join());
  ASSERT_TRUE(third->has_value());
  EXPECT_TRUE(**third) << (*third)->error().text;
  h2.abort();
  rt::block_on(h1.join());
  rt::block_on(h2.join());
}

TEST_F(ClientTest, AbandonedRequestIsRemovedAndItsConnectionClosed) {
  server.on("/stall", ScriptedResponse::stall());
  http::Client client;
  auto seen = std::make_shared<Outcome>();
  auto handle = rt::spawn(fetch_into(client.get(server.url("/stall")), seen));
  // The abort has to hit a request that is already on the wire, or there would be no connection to
  // see closed.
  ASSERT_TRUE(server.wait_for_requests(1));
  handle.abort();
  EXPECT_TRUE(server.wait_for_closed(1));
  // Aborting doesn't simply drop the coroutine: its await returns a Cancelled error, which
  // fetch_into stores before it ends. The outcome may be read only after this join.
  run(handle.join());
  ASSERT_TRUE(*seen);
  ASSERT_FALSE(**seen);
  EXPECT_EQ((*seen)->error().kind, Kind::Cancelled);
}

TEST_F(ClientTest, SlowRequestsInFlightDoNotHoldUpAnother) {
  server.on("/stall", ScriptedResponse::stall());
  server.on("/fast", ScriptedResponse::text(200, "quick"));
  http::Client client;
  constexpr int kSlow = 40;
  std::vector<rt::JoinHandle<void>> slow;
  for (int i = 0; i < kSlow; ++i)
    slow.push_back(rt::spawn(fetch_into(client.get(server.url("/stall")), nullptr)));
  ASSERT_TRUE(server.wait_for_requests(kSlow));
  // The stalled requests never answer, so this can only finish if none of them blocks it.
  auto fast = run(client.get(server.url("/fast")));
  ASSERT_TRUE(fast) << fast.error().text;
  EXPECT_EQ(fast->body, "quick");
  // Shows that the forty were still pending when the fast one came back, so it did not just run
  // after them.
  for (auto& h : slow) EXPECT_FALSE(h.is_finished());
  for (auto& h : slow) h.abort();
  for (auto& h : slow) run(h.join());
  EXPECT_TRUE(server.wait_for_closed(kSlow));
}

TEST_F(ClientTest, DroppingTheClientClosesIdleConnectionsButFinishesRequests) {
  server.on("/a", ScriptedResponse::text(200, "a"));
  ScriptedResponse slow = ScriptedResponse::text(200, "late");
  slow.delay = std::chrono::milliseconds(50);
  server.on("/slow", slow);
  auto late = std::make_shared<Outcome>();
  // Declared outside the block so that the handle outlives the client.
  rt::JoinHandle<void> pending;
  {
    http::Client client;
    // Leaves a finished connection idle in the client, which is what dropping the client must
    // close.
    ASSERT_TRUE(run(client.get(server.url("/a"))));
    pending = rt::spawn(fetch_into(client.get(server.url("/slow")), late));
    ASSERT_TRUE(server.wait_for_requests(2));  // in flight when the client goes
  }
  run(pending.join());
  // The first test says that the request ended, the second that it succeeded.
  ASSERT_TRUE(*late && **late);
  EXPECT_EQ((**late)->body, "late");
  // Compares with the server's own count, so it holds whether the slow request reused the idle
  // connection or opened another.
  EXPECT_TRUE(server.wait_for_closed(server.connections()));
}

TEST_F(ClientTest, SensitiveHeadersAreNeverLogged) {
  server.on("/a", ScriptedResponse::text(200, "ok"));
  // Debug level is needed for the header lines to be written at all.
  platform::log::init({.global = platform::log::Level::Debug, .to_stdout = false});
  platform::log::Capture capture;
  http::Client client;
  http::Headers headers;
  headers.add("Authorization", "Bearer very-secret", /*sensitive=*/true);
  headers.add("X-Plain", "visible");
  ASSERT_TRUE(run(client.get(server.url("/a?key=query-secret"), headers)));
  platform::log::init({});
  // Proves that headers do get logged; without it, the checks for missing secrets would also pass
  // on an empty log.
  EXPECT_TRUE(capture.contains("X-Plain: visible"));
  EXPECT_TRUE(capture.contains("Authorization: <sensitive>"));
  EXPECT_FALSE(capture.contains("very-secret"));
  EXPECT_FALSE(capture.contains("query-secret"));
  // The value is hidden in the log only; the server still receives it in full.
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer very-secret");
}

}  // namespace
