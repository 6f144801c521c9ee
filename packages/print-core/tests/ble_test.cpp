// The Bluetooth LE print job and scan over a scripted central on a manual clock.
#include "kavdron_print_core/ble.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "ble_fake.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_print_core::ble {
namespace {

namespace rt = platform::rt;
namespace pb = platform::ble;
using error::Code;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The default id of printer() and the one that send() asks for, so a default printer is the one a
// job looks for.
constexpr const char* kId = "00000000-0000-0000-0000-aabbccddee01";

template <class T>
rt::Task<void> store(rt::Task<T> task, std::optional<T>* out) {
  // Moves the task's result out to the caller, because a detached coroutine has no one to return
  // it to. emplace builds the value in place, so T needs no default constructor.
  out->emplace(co_await std::move(task));
}

// Runs op on an io_context of the test's own and moves the clock 1 ms whenever nothing is
// left to run, so every sleep ends exactly at its time.
template <class T>
T drive(rt::ManualClock& clock, std::function<rt::Task<T>()> op) {
  boost::asio::io_context ctx;
  std::optional<T> out;
  // op stays alive as a parameter until drive returns. A coroutine lambda reads its captures from
  // the closure, so the closure has to outlive the task it made.
  boost::asio::co_spawn(ctx, store(op(), &out), boost::asio::detached);
  // The limit is 1,000,000 steps of 1 ms, that is 1000 seconds of clock time, well above the
  // longest job tested here.
  for (int steps = 0; !out && steps < 1000000; ++steps) {
    // Once poll runs out of work the context counts as stopped, and later polls would run nothing
    // without a restart.
    ctx.restart();
    while (ctx.poll() > 0) {
    }
    if (!out) clock.advance(milliseconds(1));
  }
  return std::move(*out);
}

class BleJob : public ::testing::Test {
 protected:
  // The members below are initialised in the order of declaration and each builds on earlier ones:
  // make already reads steady, and the adapter needs both steady and log.
  rt::ManualClock clock;
  ble_fake::Clock steady = clock.clocks().steady;
  std::shared_ptr<ble_fake::Log> log = std::make_shared<ble_fake::Log>();
  std::shared_ptr<ble_fake::Adapter> adapter = std::make_shared<ble_fake::Adapter>(steady, log);
  std::shared_ptr<ble_fake::Central> central = std::make_shared<ble_fake::Central>(adapter);
  std::shared_ptr<Bluetooth> bt = make(central);

  std::shared_ptr<Bluetooth> make(std::shared_ptr<pb::Central> c) {
    // Only the clock is replaced, so the delays and timeouts measured by the tests are the
    // defaults of Timing.
    Timing t;
    t.clock = steady;
    return std::make_shared<Bluetooth>(
        [c]() -> platform::Result<std::shared_ptr<pb::Central>, pb::Error> { return c; }, t);
  }

  // A new central and Bluetooth state for the next case of a table.
  void fresh() {
    // The clock runs on, so the cases compare time differences. A printer has to be made after
    // this call, or it would go on writing to the old log.
    log = std::make_shared<ble_fake::Log>();
    adapter = std::make_shared<ble_fake::Adapter>(steady, log);
    central = std::make_shared<ble_fake::Central>(adapter);
    bt = make(central);
  }

  std::shared_ptr<ble_fake::Peripheral> printer(std::string id = kId, std::optional<std::string> name = "Printer",
                                                std::optional<std::int16_t> rssi = -50) {
    auto p = std::make_shared<ble_fake::Peripheral>(steady, log, std::move(id), std::move(name), rssi);
    return p;
  }

  // The default 100 bytes make five writes of 20 at the fake's default MTU, enough to fail or hang
  // in the middle of a job.
  PrintResult<void> send(std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(100, 0x1b)) {
    auto b = bt;
    return drive<PrintResult<void>>(clock, [b, bytes] { return b->send(kId, bytes); });
  }
  PrintResult<std::vector<BleDevice>> scan() {
    auto b = bt;
    return drive<PrintResult<std::vector<BleDevice>>>(clock, [b] { return b->scan(seconds(5)); });
  }
  ble_fake::Time t0 = clock.steady_now();
};

// The nameless, blank and unreadable devices get the strongest signal, -10, so they would head the
// list if they weren't filtered out. Equal strengths keep A before D, a device without a signal
// value comes last, and " A " shows that names aren't trimmed.
TEST_F(BleJob, ScanListsNamedDevicesStrongestFirst) {
  auto blank = printer("00000000-0000-0000-0000-000000000004", " \t ", -10);
  auto unnamed = printer("00000000-0000-0000-0000-000000000005", std::nullopt, -10);
  auto unreadable = printer("00000000-0000-0000-0000-000000000006", "Gone", -10);
  unreadable->no_properties = true;
  adapter->known = {printer("00000000-0000-0000-0000-000000000001", " A ", -70), blank,
                    printer("00000000-0000-0000-0000-000000000002", "B", std::nullopt), unnamed,
                    printer("00000000-0000-0000-0000-000000000003", "C", -40), unreadable,
                    printer("00000000-0000-0000-0000-000000000007", "D", -70)};
  auto found = scan();
  ASSERT_TRUE(found) << found.error().display();
  const std::vector<BleDevice> want{{"00000000-0000-0000-0000-000000000003", "C", -40},
                                    {"00000000-0000-0000-0000-000000000001", " A ", -70},
                                    {"00000000-0000-0000-0000-000000000007", "D", -70},
                                    {"00000000-0000-0000-0000-000000000002", "B", std::nullopt}};
  EXPECT_EQ(*found, want);
  EXPECT_EQ(to_json(*found)[3].dump(), R"({"id":"00000000-0000-0000-0000-000000000002","name":"B","rssi":null})");
  auto calls = log->all();
  ASSERT_EQ(log->names(), (std::vector<std::string>{"start", "list", "stop"}));
  // The devices are listed once, when the five seconds are over, and not polled during the scan.
  EXPECT_EQ(calls[1].at - calls[0].at, seconds(5));
}

// The adapter is looked up once for all five calls, yet its power state is read each time, so
// switching Bluetooth off takes effect without a new lookup. An unknown state doesn't block a
// scan.
TEST_F(BleJob, PoweredOffIsReadOnEveryUse) {
  adapter->known = {printer()};
  ASSERT_TRUE(send());
  ASSERT_TRUE(scan());
  adapter->power = pb::AdapterState::powered_off;
  EXPECT_EQ(scan().error(), error::err(Code::ble_off, error::msg::ble_off));
  EXPECT_EQ(send().error(), error::err(Code::ble_off, error::msg::ble_off));
  adapter->power = pb::AdapterState::unknown;
  EXPECT_TRUE(scan());
  EXPECT_EQ(central->created, 1);
}

TEST_F(BleJob, NoAdapterIsUnavailableAndTriedAgain) {
  auto empty = std::make_shared<ble_fake::Central>(nullptr);
  bt = make(empty);
  EXPECT_EQ(scan().error(), error::err(Code::ble_unavailable, error::msg::ble_unavailable()));
  EXPECT_EQ(send().error().code, Code::ble_unavailable);
  // A failed lookup isn't remembered: the scan and the send each asked for the adapters, so
  // plugging one in later can work.
  EXPECT_EQ(empty->created, 2);
  Timing t;
  t.clock = steady;
  // Here the factory itself fails, before there is a central to ask. The platform's text has to
  // survive as the detail.
  bt = std::make_shared<Bluetooth>(
      []() -> platform::Result<std::shared_ptr<pb::Central>, pb::Error> {
        return platform::err(pb::Error{pb::ErrorKind::not_supported, "no bus"});
      },
      t);
  auto e = scan().error();
  EXPECT_EQ(e.code, Code::ble_unavailable);
  EXPECT_EQ(e.detail, "no bus");
}

TEST_F(BleJob, AKnownPrinterIsUsedWithoutDiscovery) {
  adapter->known = {printer()};
  ASSERT_TRUE(send());
  auto names = log->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "start"), 0);
  EXPECT_EQ(names.back(), "disconnect");
}

// The first look happens before discovery and doesn't count as a poll. Polls follow at 250, 500
// and 750 ms, and the third finds the printer, which makes four listings in all.
TEST_F(BleJob, AnUnknownPrinterIsSearchedFor) {
  adapter->appears = printer();
  adapter->appears_at = 3;
  ASSERT_TRUE(send());
  auto lists = log->only("list");
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[3].at - log->only("start")[0].at, milliseconds(750));
  EXPECT_EQ(log->only("stop").size(), 1u);
  auto names = log->names();
  // Discovery has to be stopped before the connection attempt begins.
  EXPECT_LT(std::find(names.begin(), names.end(), "stop"), std::find(names.begin(), names.end(), "connect"));
}

// Ids are compared exactly, so the upper-case form of the same id isn't accepted and the search
// runs its full time. 8000 ms / 250 ms gives 32 polls, plus the look before discovery.
TEST_F(BleJob, AnIdInAnotherCaseIsNotFoundAfterEightSeconds) {
  adapter->known = {printer("00000000-0000-0000-0000-AABBCCDDEE01")};
  auto r = send();
  EXPECT_EQ(r.error(), error::err(Code::ble_not_found, error::msg::ble_not_found));
  auto lists = log->only("list");
  ASSERT_EQ(lists.size(), 33u);  // the first look, then every 250 ms for 8 s
  const auto start = log->only("start")[0].at;
  EXPECT_EQ(lists.back().at - start, seconds(8));
  EXPECT_EQ(log->only("stop")[0].at - start, seconds(8));
  EXPECT_TRUE(log->only("connect").empty());
}

TEST_F(BleJob, ASecondConnectAttemptFollowsAFailure) {
  platform::log::Config c;
  c.to_stdout = false;
  // The message is at info level, so its target is enabled explicitly before the capture starts.
  c.info_targets = {"kavdron_print_core::ble"};
  platform::log::init(c);
  platform::log::Capture capture;
  auto p = printer();
  p->connects = {ble_fake::Outcome::fail};
  adapter->known = {p};
  ASSERT_TRUE(send());
  auto connects = log->only("connect");
  ASSERT_EQ(connects.size(), 2u);
  // The scripted failure takes no clock time, so the whole gap is the pause between attempts.
  EXPECT_EQ(connects[1].at - connects[0].at, milliseconds(600));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, platform::log::Level::Info);
  EXPECT_EQ(records[0].target, "kavdron_print_core::ble");
  EXPECT_TRUE(records[0].message.starts_with("print: ble connect attempt 0 failed: ")) << records[0].message;
  // The log configuration is global to the process, so the extra info target is removed again for
  // the tests that follow.
  platform::log::init(platform::log::Config{.to_stdout = false});
}

// Each attempt costs a 10 s timeout plus a 600 ms pause, and the pause follows the last attempt as
// well: 2 × 10,600 ms = 21,200 ms.
TEST_F(BleJob, TwoTimedOutAttemptsTakeTwentyOnePointTwoSeconds) {
  auto p = printer();
  p->connects = {ble_fake::Outcome::hang, ble_fake::Outcome::hang};
  adapter->known = {p};
  auto r = send();
  EXPECT_EQ(r.error(), error::err(Code::ble_connect_failed, error::msg::ble_connect_failed));
  auto connects = log->only("connect");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[1].at - connects[0].at, milliseconds(10600));
  EXPECT_EQ(clock.steady_now() - connects[0].at, milliseconds(21200));
  // Each timed-out attempt is called off before the next; no disconnect of a job follows.
  EXPECT_EQ(log->names(), (std::vector<std::string>{"list", "connect", "disconnect", "connect", "disconnect"}));
  EXPECT_EQ(log->only("disconnect")[0].at - connects[0].at, seconds(10));
}

// A second attempt couldn't change a missing permission, so the job ends after one connect.
TEST_F(BleJob, PermissionDeniedEndsAtOnce) {
  auto p = printer();
  p->connects = {ble_fake::Outcome::deny};
  adapter->known = {p};
  EXPECT_EQ(send().error(), error::err(Code::ble_permission, error::msg::ble_permission));
  EXPECT_EQ(log->only("connect").size(), 1u);
}

// A chunk is the MTU less 3 bytes, kept between 20 and 512: 185 gives 182, 517 gives 514 and is
// cut to 512, and 0 is raised to 20. The 1000 bytes then need 50, 6 or 2 writes. Without response
// the pause grows with the chunk size, from 5 to 52 ms; with response there is none and the settle
// time is shorter.
TEST_F(BleJob, ChunksAndPacingFollowTheMtu) {
  struct Case {
    std::uint16_t mtu;
    bool with_response;
    std::size_t chunk;
    std::size_t writes;
    milliseconds pause;
    milliseconds settle;
  };
  const Case cases[] = {
      {23, false, 20, 50, milliseconds(5), milliseconds(1500)},
      {185, false, 182, 6, milliseconds(19), milliseconds(1500)},
      {517, false, 512, 2, milliseconds(52), milliseconds(1500)},
      {0, false, 20, 50, milliseconds(5), milliseconds(1500)},
      {600, true, 512, 2, milliseconds(0), milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mtu);
    fresh();
    auto p = printer();
    p->att_mtu = c.mtu;
    // Writing without response stays enabled in the fake, so the last case also shows that writing
    // with response is preferred.
    p->chars[0].write = c.with_response;
    adapter->known = {p};
    ASSERT_TRUE(send(std::vector<std::uint8_t>(1000, 0x55)));
    auto writes = log->only("write");
    ASSERT_EQ(writes.size(), c.writes);
    std::size_t total = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      total += writes[i].bytes;
      // The last write may be shorter, for example 1000 - 5 × 182 = 90 bytes, so only the earlier
      // ones must fill the chunk.
      if (i + 1 < writes.size()) {
        EXPECT_EQ(writes[i].bytes, c.chunk);
        EXPECT_EQ(writes[i + 1].at - writes[i].at, c.pause);
      }
      EXPECT_EQ(writes[i].mode, c.with_response ? pb::WriteMode::with_response : pb::WriteMode::without_response);
    }
    EXPECT_EQ(total, 1000u);
    // The pause also follows the last write and depends on the chunk size, not on the bytes left:
    // at MTU 185 the disconnect comes 19 + 1500 ms after a final write of 90 bytes.
    EXPECT_EQ(log->only("disconnect")[0].at - writes.back().at, c.pause + c.settle);
  }
}

// If the very first write fails, nothing was printed and the error is a connection failure. If
// write 3 fails, 3 × 20 = 60 bytes have gone out and the job counts as interrupted.
TEST_F(BleJob, AFailedWriteStopsTheJobAndStillDisconnects) {
  for (int failing : {0, 3}) {
    SCOPED_TRACE(failing);
    platform::log::Capture capture;
    fresh();
    auto p = printer();
    p->fail_write = failing;
    adapter->known = {p};
    auto r = send();
    EXPECT_EQ(r.error().code, failing == 0 ? Code::ble_connect_failed : Code::interrupted);
    EXPECT_FALSE(r.error().detail);
    EXPECT_EQ(log->only("write").size(), static_cast<std::size_t>(failing + 1));
    EXPECT_EQ(log->names().back(), "disconnect");
    EXPECT_TRUE(capture.contains("print: ble write failed after " + std::to_string(failing * 20) + " bytes: "));
  }
}

// Each case breaks a step between the connection and the first write. No data may go out, and the
// connection must still be closed, or the printer could stay occupied.
TEST_F(BleJob, FailuresAfterConnectingStillDisconnect) {
  struct Case {
    const char* name;
    std::function<void(ble_fake::Peripheral&)> script;
    Code code;
  };
  const Case cases[] = {
      {"discovery times out", [](auto& p) { p.discovery = ble_fake::Outcome::hang; }, Code::ble_connect_failed},
      {"discovery fails", [](auto& p) { p.discovery = ble_fake::Outcome::fail; }, Code::ble_connect_failed},
      {"refused service",
       [](auto& p) {
         // The default ff00 characteristic stays writable, so the error can only come from the
         // added ae30 service.
         p.chars.push_back({"0000ae01-0000-1000-8000-00805f9b34fb", "0000ae30-0000-1000-8000-00805f9b34fb", true, true});
       },
       Code::ble_unsupported},
      {"nothing writable", [](auto& p) { p.chars[0].write_without_response = false; }, Code::ble_unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    auto p = printer();
    c.script(*p);
    adapter->known = {p};
    EXPECT_EQ(send().error().code, c.code);
    EXPECT_TRUE(log->only("write").empty());
    EXPECT_EQ(log->names().back(), "disconnect");
  }
}

// The third write hangs after 40 bytes were accepted, so the job ends as interrupted. The write
// and the disconnect each get 10 s before they are given up, which bounds the time a silent
// printer can hold the job lock.
TEST_F(BleJob, AHungWriteOrDisconnectIsGivenUpAndTheNextJobRuns) {
  auto p = printer();
  p->hang_write = 2;
  p->hang_disconnect = true;
  adapter->known = {p};
  EXPECT_EQ(send().error().code, Code::interrupted);
  auto writes = log->only("write");
  ASSERT_EQ(writes.size(), 3u);
  const auto disconnect = log->only("disconnect");
  ASSERT_EQ(disconnect.size(), 1u);
  EXPECT_EQ(disconnect[0].at - writes[2].at, seconds(10));
  EXPECT_EQ(clock.steady_now() - disconnect[0].at, seconds(10));
  // The lock was let go: the next job prints.
  p->hang_write = -1;
  p->hang_disconnect = false;
  EXPECT_TRUE(send());
}

TEST_F(BleJob, CallersArrivingTogetherShareOneAdapter) {
  adapter->known = {printer()};
  auto b = bt;
  auto both = drive<bool>(clock, [b]() -> rt::Task<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    // Both tasks are created before either runs, and && awaits them together, so they reach the
    // adapter setup while it isn't done yet. A single lookup shows that the second caller reuses
    // the work of the first.
    auto first = b->scan(seconds(5));
    auto second = b->send(kId, std::vector<std::uint8_t>(40, 1));
    auto together = std::move(first) && std::move(second);
    auto [found, sent] = co_await std::move(together);
    co_return static_cast<bool>(found) && static_cast<bool>(sent);
  });
  EXPECT_TRUE(both);
  EXPECT_EQ(central->created, 1);
}

// no_adapter gives ble_connect_failed, not ble_unavailable, which only not_supported produces. The
// platform's text is kept twice, in the detail and in the log.
TEST(BleMapErr, KindsGiveCodesWithTheTextAsDetail) {
  platform::log::Capture capture;
  const std::pair<pb::ErrorKind, Code> cases[] = {
      {pb::ErrorKind::permission_denied, Code::ble_permission}, {pb::ErrorKind::device_not_found, Code::ble_not_found},
      {pb::ErrorKind::not_supported, Code::ble_unavailable},   {pb::ErrorKind::no_adapter, Code::ble_connect_failed},
      {pb::ErrorKind::timed_out, Code::ble_connect_failed},    {pb::ErrorKind::other, Code::ble_connect_failed},
  };
  for (auto [kind, code] : cases) {
    auto e = map_err(pb::Error{kind, "org.bluez.Error.Failed: boom"});
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.detail, "org.bluez.Error.Failed: boom");
  }
  EXPECT_TRUE(capture.contains("print: ble error: org.bluez.Error.Failed: boom"));
}

}  // namespace
}  // namespace kavdron_print_core::ble
