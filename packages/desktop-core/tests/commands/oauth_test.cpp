/*
 * Drives the sign-in listener over real loopback sockets while its time comes from a manual clock.
 * A listener test gets ports from free_ports, passes an Observed's callbacks to start_listener,
 * talks through exchange and waits for the close before reading the events. In the normal course
 * the first connection gets the page, the second gets "OK" and its query goes out as one event,
 * and the port is freed. The payload and page tests call their functions directly, without a
 * socket.
 */
#include "kavdron_desktop_core/commands/oauth.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "commands/oauth_page.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

namespace oauth = kavdron_desktop_core::commands::oauth;
namespace asio = boost::asio;
namespace rt = platform::rt;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Ports the system hands out as free right now.
std::vector<std::uint16_t> free_ports(int n) {
  asio::io_context ioc;
  // The acceptors stay open until the function returns, so the system cannot hand out the same
  // port twice; then they close and leave the ports to the listener.
  std::vector<tcp::acceptor> held;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < n; ++i) {
    held.emplace_back(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ports.push_back(held.back().local_endpoint().port());
  }
  return ports;
}

// Tells whether a listener has let go of its port. Address reuse keeps connections that are still
// winding down from failing the bind, while a socket that still listens does fail it. Each step
// overwrites ec, so the answer is that of the bind.
bool can_bind(std::uint16_t port) {
  asio::io_context ioc;
  tcp::acceptor a(ioc);
  boost::system::error_code ec;
  a.open(tcp::v4(), ec);
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  a.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Connects, sends `request` in the given pieces, then reads until the listener closes.
std::string exchange(std::uint16_t port, std::vector<std::string> pieces, bool shut_write = false) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  // Each piece is its own write, so a request head can reach the listener in parts.
  for (const auto& p : pieces) asio::write(s, asio::buffer(p));
  // Closes the sending side only: the listener sees the end of input, and its answer can still be
  // read.
  if (shut_write) s.shutdown(tcp::socket::shutdown_send);
  std::string out;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(out), ec);
  // End of file means an orderly close. A connection reset gives a different error and fails the
  // test here.
  EXPECT_TRUE(ec == asio::error::eof) << ec.message();
  return out;
}

// What a listener reported: its events and whether it has closed.
struct Observed {
  // Guards events and closed, which the listener's callbacks write and the test thread reads.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  bool closed = false;

  // The returned function keeps a pointer to this object, so an Observed has to outlive its
  // listener; that is why tests wait for the close before they end.
  oauth::Emit emit() {
    return [this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(m);
      events.emplace_back(event, payload);
    };
  }
  std::function<void()> on_closed() {
    return [this] {
      std::lock_guard lock(m);
      closed = true;
      cv.notify_all();
    };
  }
  // The listener's time is the manual clock's: `within` only bounds a broken test.
  bool wait_closed(std::chrono::milliseconds within = 10s) {
    std::unique_lock lock(m);
    // The predicate is checked before waiting, so a close that came earlier is not missed.
    return cv.wait_for(lock, within, [&] { return closed; });
  }
};

// The default limits on a clock that moves only when the test moves it.
oauth::Settings on_clock(const rt::ManualClock& clock, std::vector<std::uint16_t> ports) {
  oauth::Settings s;
  s.ports = std::move(ports);
  s.clock = clock.clocks().steady;
  return s;
}

// The values are written out, so changing a default means changing this test as well.
TEST(OAuthSettings, TheFixedPortsAndLimitsByDefault) {
  oauth::Settings s;
  EXPECT_EQ(s.ports, (std::vector<std::uint16_t>{47821, 47822, 47823}));
  EXPECT_EQ(s.read_limit, 30s);
  EXPECT_EQ(s.lifetime, 10min);
  EXPECT_EQ(s.max_request_bytes, 16u * 1024);
}

// The listeners share one port list, and each start takes the first port still free, so the fourth
// finds none.
TEST(OAuthListener, TakesThePortsInOrderThenReportsNoneFree) {
  rt::ManualClock clock;
  auto ports = free_ports(3);
  auto s = on_clock(clock, ports);
  Observed a, b, c, d;
  auto p1 = oauth::start_listener(s, a.emit(), a.on_closed());
  auto p2 = oauth::start_listener(s, b.emit(), b.on_closed());
  auto p3 = oauth::start_listener(s, c.emit(), c.on_closed());
  auto p4 = oauth::start_listener(s, d.emit(), d.on_closed());
  ASSERT_TRUE(p1 && p2 && p3);
  EXPECT_EQ(*p1, ports[0]);
  EXPECT_EQ(*p2, ports[1]);
  EXPECT_EQ(*p3, ports[2]);
  ASSERT_FALSE(p4);
  EXPECT_EQ(p4.error(), "no free sign-in port");
  // Nobody connects here, so reaching the end of the lifetime is what closes the three listeners.
  // The fourth never started and is not waited for.
  clock.advance(s.lifetime);
  for (auto* o : {&a, &b, &c}) EXPECT_TRUE(o->wait_closed());
  for (std::uint16_t p : ports) EXPECT_TRUE(can_bind(p)) << p;
}

TEST(OAuthListener, SkipsAPortThatIsTaken) {
  auto ports = free_ports(2);
  asio::io_context ioc;
  // Stays bound and listening for the whole test, which forces the listener on to the second port.
  tcp::acceptor taken(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), ports[0]));
  rt::ManualClock clock;
  Observed o;
  auto port = oauth::start_listener(on_clock(clock, ports), o.emit(), o.on_closed());
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, ports[1]);
  // The page request and the token request together bring the listener to its normal end.
  exchange(*port, {"GET / HTTP/1.1\r\n\r\n"});
  exchange(*port, {"GET /token?x=1 HTTP/1.1\r\n\r\n"});
  EXPECT_TRUE(o.wait_closed());
}

TEST(OAuthListener, ServesThePageThenSendsThePayloadAsTheEvent) {
  rt::ManualClock clock;
  Observed o;
  auto port = oauth::start_listener(on_clock(clock, free_ports(1)), o.emit(), o.on_closed());
  ASSERT_TRUE(port);

  // The first request is answered with the page even with a token in its target, and it causes no
  // event.
  std::string first = exchange(*port, {"GET /callback#access_token=t HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
  auto split = first.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  // Keeps the line end of the last header, so each header can be searched for together with its
  // "\r\n"; the body begins after the blank line, four characters on.
  std::string head = first.substr(0, split + 2);
  std::string body = first.substr(split + 4);
  EXPECT_EQ(body, oauth::sign_in_page());
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
  {
    // The lock is confined to this block: the next exchange makes the listener emit, which needs
    // the same mutex.
    std::lock_guard lock(o.m);
    EXPECT_TRUE(o.events.empty());
  }

  std::string second = exchange(*port, {"GET /token?a=1&b=%20x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
  EXPECT_EQ(second, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  ASSERT_TRUE(o.wait_closed());
  std::lock_guard lock(o.m);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].first, "oauth-callback");
  // The payload is passed on undecoded, so "%20" stays as it is.
  EXPECT_EQ(o.events[0].second, "a=1&b=%20x");
  EXPECT_TRUE(can_bind(*port));
}

// Closing a socket with unread input can make TCP send a reset, which may cost the browser the
// page. The end-of-file check in exchange would catch that.
TEST(OAuthListener, ReadsALargeRequestHeadWholeSoThePageIsNotReset) {
  rt::ManualClock clock;
  Observed o;
  auto port = oauth::start_listener(on_clock(clock, free_ports(1)), o.emit(), o.on_closed());
  ASSERT_TRUE(port);
  // Large, yet with the other lines still below the default limit of 16 * 1024 bytes.
  std::string cookie = "Cookie: " + std::string(10000, 'c') + "\r\n";
  std::string first = exchange(*port, {"GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n", cookie, "\r\n"});
  EXPECT_TRUE(first.ends_with(oauth::sign_in_page()));
  std::string second = exchange(*port, {"GET /token?code=abc HTTP/1.1\r\n", cookie, "\r\n"});
  EXPECT_EQ(second, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  ASSERT_TRUE(o.wait_closed());
  std::lock_guard lock(o.m);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].second, "code=abc");
}

TEST(OAuthListener, ASilentSecondConnectionStillSendsAnEmptyPayload) {
  for (bool hang_up : {true, false}) {  // closes its side at once, or sends nothing until the read limit
    rt::ManualClock clock;
    auto s = on_clock(clock, free_ports(1));
    // Each turn of the loop below moves the clock 30 s, so the default ten minutes would be used
    // up after 20 turns and the lifetime, not the read limit, could close the listener.
    s.lifetime = std::chrono::hours(24 * 365);  // the advances below are for the read limit only
    Observed o;
    auto port = oauth::start_listener(s, o.emit(), o.on_closed());
    ASSERT_TRUE(port);
    exchange(*port, {"GET / HTTP/1.1\r\n\r\n"});
    std::string answer;
    // exchange blocks until the listener closes, so it runs on its own thread while this one moves
    // the clock.
    std::thread silent([&] { answer = exchange(*port, {}, hang_up); });
    // The listener starts timing the head once it has the connection; move the clock on
    // until it has given up on it.
    while (!hang_up && !o.wait_closed(5ms)) clock.advance(s.read_limit);
    // The answer is written by the other thread and may be read only after the join.
    silent.join();
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
    ASSERT_TRUE(o.wait_closed());
    std::lock_guard lock(o.m);
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_EQ(o.events[0].second, "");
  }
}

// Part of a query has arrived when the limit passes, yet the event must carry an empty payload
// rather than the cut-off "slow=SECR".
TEST(OAuthListener, ARequestLineUnfinishedAtTheReadLimitSendsAnEmptyPayload) {
  rt::ManualClock clock;
  auto s = on_clock(clock, free_ports(1));
  s.lifetime = std::chrono::hours(24 * 365);
  Observed o;
  auto port = oauth::start_listener(s, o.emit(), o.on_closed());
  ASSERT_TRUE(port);
  exchange(*port, {"GET / HTTP/1.1\r\n\r\n"});
  asio::io_context ioc;
  tcp::socket slow(ioc);
  slow.connect({asio::ip::make_address("127.0.0.1"), *port});
  // No line end is sent and the socket stays open, so nothing but the read limit ends the wait.
  asio::write(slow, asio::buffer(std::string("GET /?slow=SECR")));
  // The rest of the line would come later; the limit passes first.
  while (!o.wait_closed(5ms)) clock.advance(s.read_limit);
  std::lock_guard lock(o.m);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].second, "");
}

// Failing to open a socket must be reported as the system's own error, not as "no free sign-in
// port".
TEST(OAuthListener, RunningOutOfDescriptorsIsNotAPortTaken) {
  rt::block_on(rt::sleep_for(0ms));  // the runtime's own descriptors exist before the limit
  rt::ManualClock clock;
  // Port 0 lets the system choose, so a busy port cannot be the cause of the failure.
  const auto settings = on_clock(clock, {0});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Only the soft limit is lowered, which keeps the filling short and lets the saved value be
  // restored.
  tight.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;  // every descriptor below the limit taken
  // dup takes the lowest free descriptor each time and fails once none is left under the limit.
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  auto port = oauth::start_listener(settings, {}, {});
  // The descriptors and the limit are given back before the assertions, because a failed ASSERT
  // leaves the test at once.
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Too many open files (os error 24)");
}

TEST(OAuthListener, AnAbandonedListenerClosesAndFreesItsPort) {
  for (int connections_before : {0, 1}) {  // nobody came, or the page was served and never reported back
    rt::ManualClock clock;
    auto settings = on_clock(clock, free_ports(1));
    Observed o;
    auto port = oauth::start_listener(settings, o.emit(), o.on_closed());
    ASSERT_TRUE(port);
    if (connections_before) exchange(*port, {"GET / HTTP/1.1\r\n\r\n"});
    // Stops one millisecond short of the lifetime, where the listener must still be open; the next
    // millisecond has to close it.
    clock.advance(settings.lifetime - 1ms);
    // Waits 20 ms of real time, giving a listener that closes too early the chance to show it.
    EXPECT_FALSE(o.wait_closed(20ms));
    clock.advance(1ms);
    ASSERT_TRUE(o.wait_closed());
    EXPECT_TRUE(can_bind(*port));
    std::lock_guard lock(o.m);
    EXPECT_TRUE(o.events.empty());
  }
}

// The target is the second field of the first line, and only its first "?" splits, so "a=1?b=2"
// stays whole. A leading line break makes the first line empty, and so the payload. An unfinished
// "GET /token?x" still gives "x" here, although the listener reports nothing from a line cut off
// by the read limit.
TEST(OAuthPayload, IsTheTargetTextAfterTheFirstQuestionMark) {
  struct Case {
    std::string request, payload;
  } cases[] = {
      {"GET /token?a=1&b=%20x HTTP/1.1\r\nHost: x\r\n\r\n", "a=1&b=%20x"},
      {"GET /token?a=1?b=2 HTTP/1.1\r\n", "a=1?b=2"},
      {"GET /favicon.ico HTTP/1.1\r\n", ""},
      {"GET /token? HTTP/1.1\r\n", ""},
      {"GET\t/token?t=1\tHTTP/1.1\n", "t=1"},
      {"  GET   /token?x=y  HTTP/1.1", "x=y"},
      {"GET /token?x", "x"},
      {"GET", ""},
      {"", ""},
      {"\r\nGET /token?late=1 HTTP/1.1\r\n", ""},
      // Fields part at any Unicode white space, not only at ASCII blanks.
      {"GET\xC2\xA0/token?a=1\xE2\x80\x83HTTP/1.1\r\n", "a=1"},
      {"GET /token?a=\xC3\xA9\xE3\x80\x80" "b HTTP/1.1\r\n", "a=\xC3\xA9"},
      {"GET /token?a=\xFF b", "a=\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::payload_of(c.request), c.payload) << c.request;
}

// payload_of keeps the byte 0xFF, as its last case shows; the event carries U+FFFD, three bytes in
// UTF-8, in its place.
TEST(OAuthListener, ReplacesInvalidUtf8InThePayload) {
  rt::ManualClock clock;
  Observed o;
  auto port = oauth::start_listener(on_clock(clock, free_ports(1)), o.emit(), o.on_closed());
  ASSERT_TRUE(port);
  exchange(*port, {"GET / HTTP/1.1\r\n\r\n"});
  exchange(*port, {"GET /token?n=\xFF HTTP/1.1\r\n\r\n"});
  ASSERT_TRUE(o.wait_closed());
  std::lock_guard lock(o.m);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].second, "n=\xEF\xBF\xBD");
}

TEST(OAuthPage, HoldsTheThreeStatesAndTheirTexts) {
  std::string_view page = oauth::sign_in_page();
  for (const char* text : {
           "<html lang=\"en\">", "<meta charset=\"utf-8\">", "<title>Kavdron sign-in</title>",
           "id=\"title\">Finishing sign-in\xE2\x80\xA6</h1>", "id=\"body\">Hold on while we hand you back to Kavdron.</p>",
           "id=\"ic-wait\"", "id=\"ic-ok\"", "id=\"ic-err\"", "\"Couldn't finish sign-in\"",
           "\"Close this tab and try signing in again from the Kavdron app.\"", "\"Sign-in didn't complete\"",
           "\"Return to Kavdron to see why.\"", "\"You're signed in\"",
           "\"You can close this tab and head back to Kavdron.\"", "fetch(\"/token?\" + payload)",
           "max-width: 380px", "<img src=\"data:image/webp;base64,UklGR"}) {
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  }
  // The page must be the very end of the response, with nothing after it.
  EXPECT_TRUE(oauth::page_response().ends_with(page));
  // The logo is a whole WebP file ("RIFF" .... "WEBP" in base64), 72 by 72 on the page.
  const auto at = page.find("base64,") + 7;
  // Four base64 characters hold three bytes, so 12 characters in is byte 9. "WEBP" fills bytes 8
  // to 11 of the file, and "RUJQ" encodes its last three letters.
  EXPECT_EQ(page.substr(at + 12, 4), "RUJQ");
  const auto end = page.find('"', at);
  // Padded base64 comes in groups of four, so any other length would mean that the image text was
  // cut.
  EXPECT_EQ((end - at) % 4, 0u);
  EXPECT_NE(page.find("\" width=\"72\" height=\"72\"", end), std::string_view::npos);
}

}  // namespace
