// The BlueZ central against a fake org.bluez on a private bus.
#include "platform/ble/bluez.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "tests/support/fake_bluez.hpp"
#include "tests/support/private_bus.hpp"

namespace platform::ble {
namespace {

using kv_test::FakeDevice;

// The data is out of order on purpose for the checks below: one service UUID is in capitals, and
// ff02 stands before ff01. The second device has no name and no RSSI, which must come through as
// absent values.
std::vector<FakeDevice> devices() {
  FakeDevice printer{"AA:BB:CC:DD:EE:01", "Printer", -60, 185, {}};
  printer.services = {
      {"0000180a-0000-1000-8000-00805f9b34fb", {{"00002a29-0000-1000-8000-00805f9b34fb", {"read"}}}},
      {"0000FF00-0000-1000-8000-00805F9B34FB",
       {{"0000ff02-0000-1000-8000-00805f9b34fb", {"write", "write-without-response"}},
        {"0000ff01-0000-1000-8000-00805f9b34fb", {"notify"}}}},
  };
  return {printer, FakeDevice{"AA:BB:CC:DD:EE:02", std::nullopt, std::nullopt, 23, {}}};
}

class BluezTest : public ::testing::Test {
 protected:
  // Declared before the fake, which needs its address, and so destroyed after it.
  kv_test::PrivateBus bus;
  kv_test::FakeBluez fake{bus.address(), devices()};

  // The central is local and goes away on return; the adapter stays usable because it shares the
  // connection.
  std::shared_ptr<Adapter> adapter() {
    auto central = bluez_central({bus.address()});
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // one.
    EXPECT_TRUE(central);
    auto adapters = rt::block_on((*central)->adapters());
    EXPECT_TRUE(adapters);
    EXPECT_EQ(adapters->size(), 1u);
    return adapters->at(0);
  }
};

TEST_F(BluezTest, AdapterStateFollowsPowered) {
  auto a = adapter();
  EXPECT_EQ(*rt::block_on(a->state()), AdapterState::powered_on);
  // The same adapter object must see the change, since state() reads the property afresh each
  // time.
  fake.set_powered(false);
  EXPECT_EQ(*rt::block_on(a->state()), AdapterState::powered_off);
}

TEST_F(BluezTest, PeripheralsCarryTheirIdsAndProperties) {
  auto a = adapter();
  ASSERT_TRUE(rt::block_on(a->start_discovery({})));
  auto found = rt::block_on(a->peripherals());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ(found->at(0)->id(), "00000000-0000-0000-0000-aabbccddee01");
  auto props = rt::block_on(found->at(0)->properties());
  // The first test is for the call's success, the second for the record inside it.
  ASSERT_TRUE(props && *props);
  EXPECT_EQ((*props)->local_name, "Printer");
  EXPECT_EQ((*props)->rssi, -60);
  auto bare = rt::block_on(found->at(1)->properties());
  ASSERT_TRUE(bare && *bare);
  EXPECT_FALSE((*bare)->local_name);
  EXPECT_FALSE((*bare)->rssi);
  ASSERT_TRUE(rt::block_on(a->stop_discovery()));
  // An empty filter sends no SetDiscoveryFilter, so these two calls are all that is expected.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"StartDiscovery", "StopDiscovery"}));
}

// Follows the order a real client needs, on one peripheral object throughout: connect, wait for
// the services, list the characteristics, then write.
TEST_F(BluezTest, ConnectDiscoverAndWrite) {
  auto a = adapter();
  auto p = rt::block_on(a->peripherals())->at(0);
  ASSERT_TRUE(rt::block_on(p->connect()));
  ASSERT_TRUE(rt::block_on(p->discover_services()));
  auto chars = rt::block_on(p->characteristics());
  ASSERT_TRUE(chars);
  ASSERT_EQ(chars->size(), 3u);
  // By characteristic UUID, services in lowercase.
  EXPECT_EQ(chars->at(0).uuid, "00002a29-0000-1000-8000-00805f9b34fb");
  // The fake was given ff02 first, so this position shows the sorting.
  EXPECT_EQ(chars->at(1).uuid, "0000ff01-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(chars->at(2).uuid, "0000ff02-0000-1000-8000-00805f9b34fb");
  // Given as "0000FF00-..." in the fake's data.
  EXPECT_EQ(chars->at(2).service_uuid, "0000ff00-0000-1000-8000-00805f9b34fb");
  EXPECT_TRUE(chars->at(2).write && chars->at(2).write_without_response);
  EXPECT_FALSE(chars->at(1).write || chars->at(1).write_without_response);
  // Comes from the listing above, which stored the device's MTU.
  EXPECT_EQ(*rt::block_on(p->mtu()), 185);
  ASSERT_TRUE(rt::block_on(p->write(chars->at(2), {1, 2, 3}, WriteMode::without_response)));
  ASSERT_TRUE(rt::block_on(p->write(chars->at(2), {4}, WriteMode::with_response)));
  ASSERT_TRUE(rt::block_on(p->disconnect()));
  auto writes = fake.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // Writing without response travels as "command", with response as "request".
  EXPECT_EQ(writes[0].type, "command");
  EXPECT_EQ(writes[1].type, "request");
  EXPECT_EQ(writes[0].characteristic, "0000ff02-0000-1000-8000-00805f9b34fb");
}

// The device does have this characteristic, but nothing has listed it on this object, so the write
// fails before it reaches the bus.
TEST_F(BluezTest, WriteToAnUnlistedCharacteristicFails) {
  auto p = rt::block_on(adapter()->peripherals())->at(0);
  auto r = rt::block_on(p->write(Characteristic{"0000ff02-0000-1000-8000-00805f9b34fb",
                                                "0000ff00-0000-1000-8000-00805f9b34fb", true, true},
                                 {1}, WriteMode::with_response));
  EXPECT_FALSE(r);
  EXPECT_TRUE(fake.writes().empty());
}

// The bus itself answers, so creating the central succeeds; the first call is what finds nobody
// owning BlueZ's name.
TEST(BluezErrors, ABusWithoutBluezIsNotSupported) {
  kv_test::PrivateBus bus;
  auto central = bluez_central({bus.address()});
  ASSERT_TRUE(central);
  auto adapters = rt::block_on((*central)->adapters());
  ASSERT_FALSE(adapters);
  EXPECT_EQ(adapters.error().kind, ErrorKind::not_supported);
  // The D-Bus error name must survive into the text that is shown.
  EXPECT_NE(adapters.error().display().find("ServiceUnknown"), std::string::npos);
}

// No socket exists at this path, so the failure comes from connecting, before there is a central.
TEST(BluezErrors, NoBusIsNotSupported) {
  auto central = bluez_central({"unix:path=/nonexistent/kv-no-bus"});
  ASSERT_FALSE(central);
  EXPECT_EQ(central.error().kind, ErrorKind::not_supported);
}

}  // namespace
}  // namespace platform::ble
