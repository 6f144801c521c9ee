/*
 * Checks the printer connection from the typed address to the closing of the socket: parsing,
 * connecting with retries, status queries, sending in pieces and the final drain. Tests that need
 * a printer script a FakePrinter first, then make the call, and read the recorded connection only
 * after wait_closed has reported it finished. Timing carries the time limits and the pause
 * function, so a test can shorten waits or record retry pauses instead of sleeping. Failures are
 * judged by code, message and detail, in places by log lines too.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/fake_printer.hpp"
#include "kavdron_print_core/escpos.hpp"
#include "kavdron_print_core/net.hpp"
#include "kavdron_print_core/status.hpp"
#include "platform/log/log.hpp"
#include "support.hpp"

namespace {

namespace net = kavdron_print_core::net;
namespace status = kavdron_print_core::status;
using kavdron_print_core::error::Code;
using print_test::Bytes;
using kv_test::FakePrinter;
using print_test::hex;
using namespace std::chrono_literals;
using Status = status::PrinterStatus;

// Must be declared before the call under test, or its log lines are missed. The capture member is
// built before the constructor body runs, so it already exists when init applies the config.
class Logs {
 public:
  Logs() {
    platform::log::Config c;
    c.info_targets = {"kavdron_print_core"};
    c.to_stdout = false;
    platform::log::init(c);
  }
  platform::log::Capture capture;
};

// Timing with the pauses recorded instead of slept.
struct Recorded {
  std::vector<std::chrono::milliseconds> pauses;
  net::Timing timing() {
    net::Timing t;
    // The lambda holds a pointer to this object, so a Recorded must outlive, and not move under, a
    // Timing made from it.
    t.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    return t;
  }
};

TEST(NetAddress, TrimsAddsTheDefaultPortAndBracketsBareIpv6) {
  // A bare fe80::1 ends in what could pass for a port, yet it is taken whole as the host and
  // becomes [fe80::1]:9100. The last case shows that trimming also covers U+3000 and U+00A0, which
  // are not ASCII blanks.
  struct Case {
    const char* typed;
    const char* shown;
    const char* socket;
  } cases[] = {
      {"  192.168.1.50 \t", "192.168.1.50", "192.168.1.50:9100"},
      {"192.168.1.50:9101", "192.168.1.50:9101", "192.168.1.50:9101"},
      {"fe80::1", "fe80::1", "[fe80::1]:9100"},
      {"[fe80::1]:9100", "[fe80::1]:9100", "[fe80::1]:9100"},
      {"\u3000printer.local\u00a0", "printer.local", "printer.local:9100"},
  };
  for (const auto& c : cases) {
    auto a = net::parse(c.typed);
    ASSERT_TRUE(a) << c.typed;
    EXPECT_EQ(a->shown, c.shown);
    EXPECT_EQ(a->socket, c.socket);
  }
}

TEST(NetOpen, RefusesAddressesThatCannotBeRead) {
  for (std::string typed : {"", "   ", "1.2.3.4 9100", "host:abc", "127.0.0.1:65536", "[zz::1]:9100"}) {
    auto s = net::open(typed);
    ASSERT_FALSE(s) << typed;
    EXPECT_EQ(s.error().code, Code::net_invalid_address) << typed;
    EXPECT_FALSE(s.error().detail) << typed;
  }
  // The message quotes the address after trimming, without the blanks typed around it.
  auto s = net::open("  host:abc ");
  EXPECT_EQ(s.error().message, "\"host:abc\" is not a valid printer address. Enter it like 192.168.1.50.");
}

TEST(NetOpen, UsesTheTypedPortAroundBlanks) {
  FakePrinter printer;
  ASSERT_TRUE(printer.listening());
  auto s = net::open(" 127.0.0.1:" + std::to_string(printer.port()) + " ");
  ASSERT_TRUE(s) << s.error().display();
  // The stream would otherwise live until the end of the test, and wait_closed would wait for a
  // close that comes only later.
  s->close();
  ASSERT_TRUE(printer.wait_closed(1));
}

TEST(NetOpen, AClosedPortIsRefusedAfterThreeAttemptsAndTwoRetryLines) {
  Logs logs;
  Recorded rec;
  const std::string address = "127.0.0.1:" + std::to_string(kv_test::closed_port());
  auto s = net::open(address, rec.timing());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, Code::net_refused);
  EXPECT_EQ(s.error().message, address + " refused the connection. It may be busy with another till, or it is not a receipt printer.");
  EXPECT_EQ(s.error().detail, std::error_code(ECONNREFUSED, std::system_category()).message());
  // Three attempts have two gaps: 500 ms after the first failure and 1500 ms after the second. The
  // last failure is returned without a pause.
  EXPECT_EQ(rec.pauses, (std::vector<std::chrono::milliseconds>{500ms, 1500ms}));
  std::size_t retries = 0;
  for (const auto& r : logs.capture.records())
    if (r.message == "print: connect to " + address + " failed (net_refused), retrying") {
      EXPECT_EQ(r.level, platform::log::Level::Info);
      EXPECT_EQ(r.target, "kavdron_print_core::net");
      ++retries;
    }
  EXPECT_EQ(retries, 2u);
}

TEST(NetOpen, AnUnreachableNetworkIsNotRetried) {
  Recorded rec;
  // An IPv6 address with no route on a machine without IPv6 routes fails at once; where
  // a route exists the attempt times out instead, which is retried.
  net::Timing t = rec.timing();
  t.connect_timeout = 50ms;
  auto s = net::open("[100::1]:9100", t);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, Code::net_unreachable);
  EXPECT_EQ(s.error().message, "Can't reach the printer at [100::1]:9100. Check it is on and connected to the same network as this device.");
  ASSERT_TRUE(s.error().detail);
  // Both outcomes carry the same code and message, so only the detail tells them apart. A timeout
  // may have paused between attempts; an immediate failure must not have.
  if (*s.error().detail != std::make_error_code(std::errc::timed_out).message()) {
    EXPECT_TRUE(rec.pauses.empty());
  }
}

TEST(NetOpen, AConnectThatTimesOutIsRetried) {
  // A listener whose backlog is full leaves further handshakes unanswered.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one, which getsockname reads back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  std::vector<int> fillers;
  net::Timing quick;
  quick.connect_timeout = 100ms;
  // One attempt keeps these filling connections from pausing for real, as quick has no recorded
  // pause.
  quick.attempts = 1;
  for (int i = 0; i < 4; ++i) {
    auto s = net::open(address, quick);
    if (!s) break;
    // The stream goes out of scope at the end of the pass; the duplicate descriptor keeps its
    // connection open and its place in the backlog taken.
    fillers.push_back(dup(s->fd()));
  }
  Recorded rec;
  net::Timing t = rec.timing();
  t.connect_timeout = 100ms;
  auto s = net::open(address, t);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, Code::net_unreachable);
  EXPECT_EQ(s.error().detail, std::make_error_code(std::errc::timed_out).message());
  EXPECT_EQ(rec.pauses.size(), 2u);
  for (int f : fillers) ::close(f);
  ::close(fd);
}

TEST(Status, TheTwoQueriesDecideTheState) {
  // Read the replies as 0x12 plus flag bits. In the second reply 0x16 adds 0x04 for the cover,
  // 0x32 adds 0x20 for paper and 0x52 adds 0x40 for a fault; 0x76 has all three and the cover
  // wins. A first reply of 0x00 or 0xFF gives Unknown and ends the check, while a missing or 0x00
  // second reply still counts as Ready.
  struct Case {
    std::optional<std::uint8_t> eot4;
    std::optional<std::uint8_t> eot2;
    Status want;
    bool second_query;
  } cases[] = {
      {0x72, 0x12, Status::PaperOut, false},
      {0x12, 0x12, Status::Ready, true},
      {0x12, 0x16, Status::CoverOpen, true},
      {0x12, 0x32, Status::PaperOut, true},
      {0x12, 0x52, Status::Fault, true},
      {0x12, 0x76, Status::CoverOpen, true},
      {0x1E, 0x12, Status::Ready, true},  // paper near end is not read
      {0x12, std::nullopt, Status::Ready, true},
      {0x12, 0x00, Status::Ready, true},
      {0x00, 0x12, Status::Unknown, false},
      {0xFF, 0x12, Status::Unknown, false},
  };
  for (const auto& c : cases) {
    FakePrinter printer;
    printer.reply(4, c.eot4);
    printer.reply(2, c.eot2);
    auto s = status::check_printer(printer.address());
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(*s, c.want) << int(c.eot4.value_or(0)) << " " << int(c.eot2.value_or(0));
    ASSERT_TRUE(printer.wait_closed(1));
    auto conns = printer.connections();
    // A query is 10 04 and its number, with 4 asked before 2. When the first answer settles the
    // state, the second query is never sent.
    EXPECT_EQ(conns[0].received, c.second_query ? hex("10 04 04 10 04 02") : hex("10 04 04"));
    EXPECT_TRUE(conns[0].fin);
  }
  EXPECT_EQ(status::text(Status::Ready), "ready");
  EXPECT_EQ(status::text(Status::Unknown), "unknown");
  EXPECT_EQ(status::text(Status::PaperOut), "paperOut");
  EXPECT_EQ(status::text(Status::CoverOpen), "coverOpen");
  EXPECT_EQ(status::text(Status::Fault), "fault");
}

TEST(Status, SilenceIsUnknownAfterTheReplyTimeOut) {
  FakePrinter printer;
  const auto start = std::chrono::steady_clock::now();
  auto s = status::check_printer(printer.address());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Status::Unknown);
  EXPECT_GE(took, 790ms);
  // The upper bound leaves room for one reply timeout but not two, since two would take at least
  // 1580 ms.
  EXPECT_LT(took, 1500ms);
  ASSERT_TRUE(printer.wait_closed(1));
  EXPECT_EQ(printer.connections()[0].received, hex("10 04 04"));
}

TEST(Status, AQueryThatCannotBeSentNamesThePeer) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  net::Stream stream(pair[0]);
  auto q = status::query(stream, 4);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().code, Code::net_unreachable);
  // A socketpair end has no network address, so the place for the peer's name stays empty.
  EXPECT_EQ(q.error().message, "Can't reach the printer at . Check it is on and connected to the same network as this device.");
}

// Gives empty Bytes when the job cannot be built, so callers must check the size. The path is
// relative to the working directory.
Bytes receipt_job() {
  std::ifstream in("data/receipt.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto job = kavdron_print_core::build_print_job(text.str());
  return job ? *job : Bytes{};
}

TEST(NetPrint, SendsTheQueriesThenTheJobThenHalfCloses) {
  FakePrinter printer;
  printer.reply(4, 0x12);
  printer.reply(2, 0x12);
  const Bytes job = receipt_job();
  // Catches a failed receipt_job and makes sure that the job spans more than one piece.
  ASSERT_GT(job.size(), net::kPieceBytes);
  auto r = net::print(printer.address(), job);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(printer.wait_closed(1));
  auto c = printer.connections()[0];
  EXPECT_EQ(c.received, print_test::concat({hex("10 04 04 10 04 02"), job}));
  EXPECT_TRUE(c.fin);
}

TEST(NetPrint, AnEmptyJobStillFinishes) {
  FakePrinter printer;
  printer.reply(4, 0x12);
  printer.reply(2, 0x12);
  auto r = net::print(printer.address(), Bytes{});
  ASSERT_TRUE(r);
  ASSERT_TRUE(printer.wait_closed(1));
  EXPECT_EQ(printer.connections()[0].received, hex("10 04 04 10 04 02"));
  EXPECT_TRUE(printer.connections()[0].fin);
}

TEST(NetPrint, AReportedProblemSendsNoJob) {
  struct Case {
    std::uint8_t eot4, eot2;
    Code code;
    const char* message;
  } cases[] = {
      {0x72, 0x12, Code::paper_out, "The printer is out of paper."},
      {0x12, 0x16, Code::cover_open, "The printer cover is open."},
      {0x12, 0x52, Code::printer_error, "The printer reports an error. Turn it off and on, then try again."},
  };
  for (const auto& c : cases) {
    FakePrinter printer;
    printer.reply(4, c.eot4);
    printer.reply(2, c.eot2);
    auto r = net::print(printer.address(), hex("1B 40 0A"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(r.error().detail);
    ASSERT_TRUE(printer.wait_closed(1));
    // 0x72 reports paper out in the first reply, so query 2 is skipped. In no case do the job's
    // bytes 1B 40 0A follow.
    const Bytes want = c.eot4 == 0x72 ? hex("10 04 04") : hex("10 04 04 10 04 02");
    EXPECT_EQ(printer.connections()[0].received, want);
  }
}

TEST(NetPrint, APrinterThatStopsReadingOrResetsEndsThePrint) {
  Logs logs;
  // 32 MiB is far more than the socket buffers are expected to take in, so sending must still be
  // under way when the printer stalls or resets at 100000 bytes.
  const Bytes job(32 << 20, 0x55);
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "stall");
    FakePrinter printer;
    printer.reply(4, 0x12);
    printer.reply(2, 0x12);
    if (reset) printer.close_after(100000);
    else printer.stall_after(100000);
    net::Timing t;
    t.send_timeout = 300ms;
    // A reset on a send would raise SIGPIPE without MSG_NOSIGNAL and end this test program.
    auto r = net::print(printer.address(), job, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::interrupted);
    ASSERT_TRUE(r.error().detail);
    const std::string& detail = *r.error().detail;
    const auto after = detail.rfind(", after ");
    ASSERT_NE(after, std::string::npos) << detail;
    // 8 is the length of ", after "; stoull then stops at the blank before "bytes". The count
    // covers whole pieces only, so it is a multiple of kPieceBytes.
    const auto sent = std::stoull(detail.substr(after + 8));
    EXPECT_EQ(sent % net::kPieceBytes, 0u);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, job.size());
  }
}

TEST(NetSendJob, PiecesOf4096AndTheFailureDetails) {
  const Bytes job(10000, 0xAB);
  std::vector<std::size_t> sizes;
  // The callback stands in for the socket; an empty error_code means the piece was written.
  auto ok = net::send_job(job, "printer", [&](std::span<const std::uint8_t> p) {
    sizes.push_back(p.size());
    return std::error_code{};
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808}));

  Logs logs;
  const auto broken = std::make_error_code(std::errc::broken_pipe);
  // Failing on call 0 means nothing went out, so the printer counts as unreachable. Failing on
  // call 1 comes after 4096 bytes, so the print counts as interrupted.
  for (int fail_at : {0, 1}) {
    int call = 0;
    auto r = net::send_job(job, "10.0.0.9", [&](std::span<const std::uint8_t>) {
      return call++ == fail_at ? broken : std::error_code{};
    });
    ASSERT_FALSE(r);
    const std::size_t sent = fail_at * 4096;
    EXPECT_EQ(r.error().code, fail_at ? Code::interrupted : Code::net_unreachable);
    if (!fail_at) {
      EXPECT_EQ(r.error().message, kavdron_print_core::error::msg::net_unreachable("10.0.0.9"));
    }
    EXPECT_EQ(r.error().detail, broken.message() + ", after " + std::to_string(sent) + " bytes");
    EXPECT_TRUE(logs.capture.contains("print: write failed after " + std::to_string(sent) + " bytes: " + broken.message()));
  }
}

TEST(NetFinish, DrainsWhileThePrinterKeepsItsSideOpen) {
  net::Timing t;
  // A read that times out after 50 ms does not end the drain; reading goes on until the 300 ms
  // budget is spent. The 10 s hold outlasts that budget, so there the budget ends it, while
  // without a hold the printer's own close ends it early.
  t.drain_budget = 300ms;
  t.drain_read_timeout = 50ms;
  for (bool hold : {false, true}) {
    FakePrinter printer;
    if (hold) printer.hold_after_fin(10s);
    auto s = net::open(printer.address());
    ASSERT_TRUE(s);
    const auto start = std::chrono::steady_clock::now();
    net::finish(std::move(s).value(), t);
    const auto took = std::chrono::steady_clock::now() - start;
    if (hold) {
      EXPECT_GE(took, 300ms);
      EXPECT_LT(took, 1s);
    } else {
      EXPECT_LT(took, 200ms);
    }
  }
}

}  // namespace
