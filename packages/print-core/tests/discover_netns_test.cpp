// Discovery end to end, from the route probe to the sorted list, inside a network
// namespace of the test's own: 192.168.77.x and 172.20.5.x exist only on its loopback.
#include <gtest/gtest.h>

#include <memory>

#include "kavdron_print_core/discover.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/netns.hpp"

namespace {

namespace discover = kavdron_print_core::discover;
using discover::Ipv4;
using kv_test::FakePrinter;
using namespace std::chrono_literals;

// The addresses and the route are set up once for the suite and shared by its tests, while the
// fakes and their port belong to a single test.
class Namespace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Outside the private namespace nothing may be configured, so this leaves before the first ip
    // command and ready stays false.
    if (!kv_test::in_private_netns()) return;
    ready = kv_test::ip("link set lo up");
    for (const char* a : {"192.168.77.5", "192.168.77.3", "192.168.77.9", "192.168.77.10", "192.168.77.20",
                          "192.168.77.100", "172.20.5.7", "172.20.5.44"})
      ready = ready && kv_test::ip(std::string("addr add ") + a + "/32 dev lo");
    // The default route makes this machine's address the one towards the internet probe.
    ready = ready && kv_test::ip("route add default dev lo src 192.168.77.5");
  }
  void SetUp() override {
    // Never sweep a network that is not the test's own.
    if (!kv_test::in_private_netns()) GTEST_SKIP() << "not in a private network namespace";
    // Skipping is for a machine without the namespace; a namespace whose addresses or route could
    // not be set up is a failure.
    ASSERT_TRUE(ready);
  }

  // The first fake is created with port 0 and reports the port it got. Later fakes reuse that
  // number on their own addresses, because a sweep tries one port on many hosts.
  FakePrinter& add(const std::string& ip) {
    fakes.push_back(std::make_unique<FakePrinter>(ip, port));
    if (!port) port = fakes.back()->port();
    EXPECT_TRUE(fakes.back()->listening()) << ip;
    return *fakes.back();
  }
  discover::SweepOptions options() const {
    discover::SweepOptions o;
    o.port = port;
    o.connect_timeout = 100ms;
    o.status_timeout = 200ms;
    return o;
  }
  discover::FoundPrinter found(const std::string& ip, bool printer) const {
    return {ip + ":" + std::to_string(port), ip, printer};
  }

  static inline bool ready = false;
  std::vector<std::unique_ptr<FakePrinter>> fakes;
  std::uint16_t port = 0;
};

TEST_F(Namespace, FindsItsOwnNetworkAndNeverProbesThisMachine) {
  ASSERT_EQ(discover::local_address(), (Ipv4{192, 168, 77, 5}));
  add("192.168.77.100").reply(1, 0x12);
  add("192.168.77.20").reply(1, 0x12);
  add("192.168.77.3").reply(1, 0x12);
  add("192.168.77.9");
  add("192.168.77.10").reply(1, 0x00);
  // Held by reference to be checked after the scan. The fake itself lives on the heap, so the
  // reference survives growth of the vector.
  auto& self = add("192.168.77.5");
  self.reply(1, 0x12);

  // Order is by number within each group: as text, .100 would come before .20 and .3. The silent
  // .9 and the 0x00 reply of .10 are listed too, but after the printers.
  EXPECT_EQ(discover::scan([] { return discover::local_address(); }, options()),
            (std::vector<discover::FoundPrinter>{found("192.168.77.3", true), found("192.168.77.20", true),
                                                 found("192.168.77.100", true), found("192.168.77.9", false),
                                                 found("192.168.77.10", false)}));
  // This fake would have answered like a printer, so the missing connection shows that the address
  // was left out and not merely filtered from the result.
  EXPECT_TRUE(self.connections().empty());
}

TEST_F(Namespace, TheSweepCoversTheLocalSlash24Only) {
  add("172.20.5.44").reply(1, 0x12);
  add("192.168.77.3").reply(1, 0x12);
  EXPECT_EQ(discover::scan([] { return std::optional<Ipv4>(Ipv4{172, 20, 5, 7}); }, options()),
            std::vector<discover::FoundPrinter>{found("172.20.5.44", true)});
  EXPECT_TRUE(discover::scan([] { return std::optional<Ipv4>(Ipv4{172, 32, 0, 5}); }, options()).empty());
  EXPECT_TRUE(fakes[1]->connections().empty());
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before InitGoogleTest, which removes the flags it recognises from argv; here the
  // command line is still complete.
  kv_test::reexec_in_private_netns(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
