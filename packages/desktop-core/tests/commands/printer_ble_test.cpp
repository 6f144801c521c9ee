// printer_find_ble and printer_print with a "ble" target through the BlueZ layer, against a
// fake org.bluez on a private bus.
#include <gtest/gtest.h>

#include <thread>

#include "kavdron_desktop_core/commands/printer.hpp"
#include "kavdron_print_core/escpos.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/fake_bluez.hpp"
#include "tests/support/private_bus.hpp"

namespace {

namespace printer = kavdron_desktop_core::commands::printer;
namespace pc = kavdron_print_core;
namespace rt = platform::rt;
using pc::error::Code;
using namespace std::chrono_literals;

constexpr std::string_view kDoc =
    R"({"paperMm":58,"blocks":[{"type":"text","text":"Kavdron"},{"type":"row","left":"Tea","right":"2.50"}]})";
// The address AA:BB:CC:DD:EE:01 in the id form the commands use: its twelve hex digits in lower
// case, as the last group of an otherwise zero UUID.
constexpr const char* kPrinter = "00000000-0000-0000-0000-aabbccddee01";

// Five devices for the fake adapter, of which only the first has services. Its 185 is the MTU that
// the print test's chunk size rests on.
std::vector<kv_test::FakeDevice> devices() {
  kv_test::FakeDevice p{"AA:BB:CC:DD:EE:01", "Printer", -70, 185, {}};
  // The print test expects ff02 in the last service, although two earlier services offer a
  // characteristic with plain "write". Taking the first writable one would therefore fail that
  // test.
  p.services = {
      {"0000180a-0000-1000-8000-00805f9b34fb", {{"00002a29-0000-1000-8000-00805f9b34fb", {"write"}}}},
      {"0000ffe0-0000-1000-8000-00805f9b34fb", {{"0000ffe1-0000-1000-8000-00805f9b34fb", {"write"}}}},
      {"0000ff00-0000-1000-8000-00805f9b34fb",
       {{"0000ff01-0000-1000-8000-00805f9b34fb", {"notify"}},
        {"0000ff02-0000-1000-8000-00805f9b34fb", {"write-without-response"}}}},
  };
  // These four exercise the listing: a blank name and a missing name must drop out, and "Far"
  // without a signal strength must sort behind the devices that have one.
  return {p, {"AA:BB:CC:DD:EE:02", "Label", -40, 23, {}}, {"AA:BB:CC:DD:EE:03", "   ", -30, 23, {}},
          {"AA:BB:CC:DD:EE:04", std::nullopt, -20, 23, {}}, {"AA:BB:CC:DD:EE:05", "Far", std::nullopt, 23, {}}};
}

class PrinterBle : public ::testing::Test {
 protected:
  // Declared first because the two members below connect to its address; members are destroyed in
  // reverse order, so the bus also outlives them.
  kv_test::PrivateBus bus;
  kv_test::FakeBluez fake{bus.address(), devices()};
  std::shared_ptr<pc::ble::Bluetooth> bluetooth = [this] {
    // Short scan and settle times keep the tests quick.
    pc::ble::Timing t;
    t.scan = 20ms;
    t.settle_without_response = 1ms;
    t.settle_with_response = 1ms;
    return std::make_shared<pc::ble::Bluetooth>(pc::ble::bluez(bus.address()), t);
  }();

  // Each call wraps the same Bluetooth object, so prints from different threads meet in one place
  // and can be put in sequence.
  printer::Transports transports() {
    printer::Transports t;
    t.ble = printer::ble_sender(bluetooth);
    return t;
  }
  platform::Result<void, printer::PrintFailure> print(std::string doc = std::string(kDoc)) {
    return rt::block_on(printer::printer_print({pc::target::Ble{kPrinter}}, std::move(doc), transports()));
  }
};

TEST_F(PrinterBle, FindListsTheNamedDevices) {
  auto found = rt::block_on(printer::printer_find_ble(bluetooth));
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(pc::ble::to_json(*found).dump(),
            R"([{"id":"00000000-0000-0000-0000-aabbccddee02","name":"Label","rssi":-40},)"
            R"({"id":"00000000-0000-0000-0000-aabbccddee01","name":"Printer","rssi":-70},)"
            R"({"id":"00000000-0000-0000-0000-aabbccddee05","name":"Far","rssi":null}])");
  // Listing needs discovery alone: no device is connected to, and discovery is stopped again.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"StartDiscovery", "StopDiscovery"}));
}

TEST_F(PrinterBle, PrintSendsTheJobInMtuChunksToTheChosenCharacteristic) {
  auto r = print();
  ASSERT_TRUE(r);
  auto job = pc::build_print_job(kDoc);
  ASSERT_TRUE(job);
  std::vector<std::uint8_t> got;
  auto writes = fake.writes();
  ASSERT_FALSE(writes.empty());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].characteristic, "0000ff02-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(writes[i].type, "command");
    // 182 is the MTU of 185 less the 3-byte ATT write header. The last chunk holds the remainder,
    // so its size is left open.
    if (i + 1 < writes.size()) {
      EXPECT_EQ(writes[i].bytes.size(), 182u);
    }
    got.insert(got.end(), writes[i].bytes.begin(), writes[i].bytes.end());
  }
  EXPECT_EQ(got, *job);
  auto calls = fake.calls();
  EXPECT_EQ(calls.front(), "Connect AA:BB:CC:DD:EE:01");
  EXPECT_EQ(calls.back(), "Disconnect AA:BB:CC:DD:EE:01");
}

// A paper width of 90 is refused while the job is being built, before the adapter is asked for
// anything.
TEST_F(PrinterBle, ABadDocumentTouchesNoBluetooth) {
  auto r = print(R"({"paperMm":90,"blocks":[]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<pc::PrintError>(r.error()).code, Code::invalid_document);
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(PrinterBle, TwoPrintsStartedTogetherSendOneAfterTheOther) {
  std::optional<platform::Result<void, printer::PrintFailure>> a, b;
  std::thread first([&] { a = print(); });
  std::thread second([&] { b = print(); });
  first.join();
  second.join();
  ASSERT_TRUE(*a);
  ASSERT_TRUE(*b);
  auto calls = fake.calls();
  // Runs of equal calls collapse into one entry, since a job takes several WriteValue calls. Two
  // prints in sequence leave six entries; interleaved ones would leave a different list.
  std::vector<std::string> order;
  for (const auto& c : calls)
    if (order.empty() || order.back() != c) order.push_back(c);
  EXPECT_EQ(order, (std::vector<std::string>{"Connect AA:BB:CC:DD:EE:01", "WriteValue AA:BB:CC:DD:EE:01",
                                             "Disconnect AA:BB:CC:DD:EE:01", "Connect AA:BB:CC:DD:EE:01",
                                             "WriteValue AA:BB:CC:DD:EE:01", "Disconnect AA:BB:CC:DD:EE:01"}));
}

// The first print succeeds with the adapter on, so the later ble_off answers must come from the
// power change and not from a setup that failed from the start.
TEST_F(PrinterBle, PoweredOffAnswersBleOff) {
  ASSERT_TRUE(print());
  fake.set_powered(false);
  auto found = rt::block_on(printer::printer_find_ble(bluetooth));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code, Code::ble_off);
  auto r = print();
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<pc::PrintError>(r.error()).code, Code::ble_off);
}

}  // namespace
