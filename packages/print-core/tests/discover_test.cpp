/*
 * Exercises discovery in two stages: choosing which addresses may be swept, and sweeping them for
 * printers. The address checks need no network peers, while the sweeps talk to fake printers on
 * loopback addresses sharing one port. They call the sweep directly with a host list, because the
 * scan in front of it turns down addresses that are not private, loopback included. Results are
 * compared as whole lists, so order counts as much as content.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kavdron_print_core/discover.hpp"
#include "tests/support/fake_printer.hpp"

namespace {

namespace discover = kavdron_print_core::discover;
using discover::Ipv4;
using kv_test::FakePrinter;
using namespace std::chrono_literals;

// The 172 cases sit on both sides of the private block 172.16 to 172.31: 172.15 and 172.32 are
// out, 172.16 and 172.31 are in.
TEST(DiscoverAddress, OnlyPrivateAddressesAreSwept) {
  struct Case {
    Ipv4 ip;
    bool is_private;
  } cases[] = {
      {{10, 1, 2, 3}, true},      {{172, 16, 0, 1}, true},    {{172, 20, 5, 7}, true},  {{172, 31, 255, 1}, true},
      {{172, 32, 0, 5}, false},   {{172, 15, 0, 1}, false},   {{192, 168, 1, 23}, true}, {{192, 169, 1, 1}, false},
      {{169, 254, 3, 4}, false},  {{127, 0, 0, 1}, false},    {{8, 8, 8, 8}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(discover::is_private(c.ip), c.is_private) << discover::dotted(c.ip);

  const auto plan = discover::hosts({172, 20, 5, 7});
  // Hosts .1 to .254 are 254 addresses, less the machine's own .7. The gap shows at index 6, which
  // holds .8 where .7 would have been.
  ASSERT_EQ(plan.size(), 253u);
  EXPECT_EQ(discover::dotted(plan.front()), "172.20.5.1");
  EXPECT_EQ(discover::dotted(plan[5]), "172.20.5.6");
  EXPECT_EQ(discover::dotted(plan[6]), "172.20.5.8");
  EXPECT_EQ(discover::dotted(plan.back()), "172.20.5.254");

  // Not private: nothing is swept.
  int asked = 0;
  EXPECT_TRUE(discover::scan([&] { ++asked; return std::optional<Ipv4>(Ipv4{172, 32, 0, 5}); }).empty());
  EXPECT_TRUE(discover::scan([] { return std::optional<Ipv4>(); }).empty());
  // The address source is asked once for a scan, even when its answer is turned down.
  EXPECT_EQ(asked, 1);
  // Loopback is never taken as the local address.
  const discover::RouteProbe loopback[] = {{{127, 0, 0, 1}, 9}};
  EXPECT_FALSE(discover::local_address(loopback));
}

// Fakes on 127.0.0.x (all of 127/8 is loopback) on one port the system chose.
struct Loopback : ::testing::Test {
  std::vector<std::unique_ptr<FakePrinter>> fakes;
  std::uint16_t port = 0;

  // The first fake determines the port and the others bind the same number on their own 127.0.0.x
  // address. A test therefore adds its fakes before it calls options() or found(), which both read
  // port.
  FakePrinter& add(std::uint8_t host) {
    fakes.push_back(std::make_unique<FakePrinter>("127.0.0." + std::to_string(host), port));
    if (!port) port = fakes.back()->port();
    EXPECT_TRUE(fakes.back()->listening()) << int(host);
    return *fakes.back();
  }
  discover::SweepOptions options() const {
    discover::SweepOptions o;
    o.port = port;
    // A fake that accepts but stays silent holds its worker for this long, so a short limit keeps
    // the sweeps quick.
    o.status_timeout = 200ms;
    return o;
  }
  discover::FoundPrinter found(int host, bool printer) const {
    const std::string ip = "127.0.0." + std::to_string(host);
    return {ip + ":" + std::to_string(port), ip, printer};
  }
};

TEST_F(Loopback, SortsPrintersFirstThenByAddressAndSkipsThisMachine) {
  add(100).reply(1, 0x12);
  add(20).reply(1, 0x16);
  add(3).reply(1, 0x12);
  add(9);              // silent
  add(10).reply(1, 0x00);  // something that is not a printer
  auto& self = add(1);
  self.reply(1, 0x12);

  const auto list = discover::sweep(discover::hosts({127, 0, 0, 1}), options());
  EXPECT_EQ(list, (std::vector<discover::FoundPrinter>{found(3, true), found(20, true), found(100, true),
                                                         found(9, false), found(10, false)}));
  EXPECT_TRUE(self.connections().empty());
  // The loop stops before the last fake, which is self and has no connection to look at.
  for (std::size_t i = 0; i + 1 < fakes.size(); ++i) {
    // Waits for the connection to end before its bytes are read, as the fake may still be
    // receiving when the sweep returns.
    ASSERT_TRUE(fakes[i]->wait_closed(1));
    EXPECT_EQ(fakes[i]->connections()[0].received, (std::vector<std::uint8_t>{0x10, 0x04, 0x01}));
  }
  EXPECT_EQ(discover::to_json(list[0]).dump(),
            R"({"address":"127.0.0.3:)" + std::to_string(port) + R"(","ip":"127.0.0.3","receiptPrinter":true})");
}

TEST_F(Loopback, OneThreadCoversEveryHost) {
  add(254).reply(1, 0x12);
  add(2);
  auto o = options();
  // With a single worker the silent .2 comes before .254 in the plan, so its timeout must not end
  // the sweep.
  o.threads = 1;
  EXPECT_EQ(discover::sweep(discover::hosts({127, 0, 0, 1}), o),
            (std::vector<discover::FoundPrinter>{found(254, true), found(2, false)}));
}

TEST_F(Loopback, ThreadsTheSystemRefusesLeaveTheWorkToTheOthers) {
  add(7).reply(1, 0x12);
  add(200);
  // With 0 the very first start fails and the hosts must be covered without a thread from this
  // hook; with 2 the sweep loses its helpers partway through starting them.
  for (int allowed : {0, 2}) {
    SCOPED_TRACE(allowed);
    auto o = options();
    int started = 0;
    o.start_thread = [&started, allowed](std::function<void()> f) {
      // Thrown before the count goes up, so started holds successful starts and any further
      // attempt fails as well.
      if (started == allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(f));
    };
    EXPECT_EQ(discover::sweep(discover::hosts({127, 0, 0, 1}), o),
              (std::vector<discover::FoundPrinter>{found(7, true), found(200, false)}));
    EXPECT_EQ(started, allowed);
  }
}

}  // namespace
