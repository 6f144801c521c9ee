/*
 * Runs the printer commands to completion with block_on and checks both the answer and what
 * reached the transport. Network cases talk to a scripted printer on a local port, which records
 * the received bytes; USB cases use a backend that counts session requests. transports() bundles
 * these fakes for printer_print, and print_error() unpacks a failed answer. A print passes through
 * document check, job building and then the transport of its target, so several tests assert that
 * an early failure leaves the later stages untouched.
 */
#include "kavdron_desktop_core/commands/printer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "kavdron_print_core/escpos.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/fake_printer.hpp"

namespace {

namespace printer = kavdron_desktop_core::commands::printer;
namespace pc = kavdron_print_core;
namespace rt = platform::rt;
using kv_test::FakePrinter;
using pc::error::Code;
using namespace std::chrono_literals;

// Two text lines on 58 mm paper, cut.
constexpr std::string_view kDoc =
    R"({"paperMm":58,"blocks":[{"type":"text","text":"Kavdron"},{"type":"row","left":"Tea","right":"2.50"}]})";

// Takes ints so that byte literals need no casts; the iterator pair selects the vector's range
// constructor, which converts each value to a byte.
std::vector<std::uint8_t> hex(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

// A USB backend that only counts how often it was asked.
struct CountingBackend final : pc::usb::Backend {
  // Atomic, so the count stays right if the backend is asked from another thread than the test's.
  std::atomic<int> sessions{0};
  bool throws = false;
  platform::Result<std::unique_ptr<pc::usb::Session>, int> open_session() override {
    // Counted before the throw, so an attempt that fails is still visible to the test.
    ++sessions;
    if (throws) throw std::runtime_error("backend broke");
    return platform::err(pc::usb::code::no_device);
  }
};

// The default argument is evaluated per call, so each call without one gets a fresh counter. The
// ble sender stays unset, which the Bluetooth test relies on.
printer::Transports transports(std::shared_ptr<pc::usb::Backend> usb = std::make_shared<CountingBackend>()) {
  printer::Transports t;
  t.usb = std::move(usb);
  // Waiting between network attempts becomes a no-op, so retries cost no test time.
  t.net.pause = [](std::chrono::milliseconds) {};
  return t;
}


// Returns a reference into r, so r has to outlive it. On a success or on the string alternative it
// records a test failure and hands back the static empty error, which keeps the caller's later
// checks from reading an invalid variant.
const pc::PrintError& print_error(const platform::Result<void, printer::PrintFailure>& r) {
  EXPECT_FALSE(r);
  static const pc::PrintError none{};
  if (r) return none;
  const auto* e = std::get_if<pc::PrintError>(&r.error());
  EXPECT_TRUE(e);
  return e ? *e : none;
}

TEST(PrinterCheckNetwork, AnswersTheStateOfThePrinterAtTheTypedPort) {
  FakePrinter fake;
  // Replies are keyed by the last byte of the status query 10 04 n. 0x12 is the plain answer; 0x16
  // for query 2 adds bit 0x04, which ESC/POS defines as cover open.
  fake.reply(4, 0x12);
  fake.reply(2, 0x16);
  auto s = rt::block_on(printer::printer_check_network(" 127.0.0.1:" + std::to_string(fake.port()) + " "));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(pc::status::text(*s), "coverOpen");
  // The record is read after the connection has closed, so it can no longer change under the
  // checks.
  ASSERT_TRUE(fake.wait_closed(1));
  EXPECT_TRUE(fake.connections()[0].fin);
}

TEST(PrinterCheckNetwork, AnswersThePrintError) {
  for (std::string address : {"", "   ", "1.2.3.4 9100", "host:abc"}) {
    auto s = rt::block_on(printer::printer_check_network(address));
    ASSERT_FALSE(s) << address;
    EXPECT_EQ(s.error().code, Code::net_invalid_address) << address;
  }
  // The injected pause records its durations instead of sleeping. A refused port must lead to two
  // pauses before net_refused is answered.
  std::vector<std::chrono::milliseconds> pauses;
  pc::net::Timing t;
  t.pause = [&pauses](std::chrono::milliseconds d) { pauses.push_back(d); };
  auto s = rt::block_on(printer::printer_check_network("127.0.0.1:" + std::to_string(kv_test::closed_port()), t));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, Code::net_refused);
  EXPECT_EQ(pauses.size(), 2u);
}

TEST(PrinterPrint, SendsTheQueriesThenTheJobToTheNetworkPrinter) {
  FakePrinter fake;
  fake.reply(4, 0x12);
  fake.reply(2, 0x12);
  auto r = rt::block_on(printer::printer_print({pc::target::Network{fake.address()}}, std::string(kDoc), transports()));
  ASSERT_TRUE(r);
  ASSERT_TRUE(fake.wait_closed(1));
  auto job = pc::build_print_job(kDoc);
  ASSERT_TRUE(job);
  // Both status queries, 4 and then 2, must precede the job on the same connection.
  auto want = hex({0x10, 0x04, 0x04, 0x10, 0x04, 0x02});
  want.insert(want.end(), job->begin(), job->end());
  EXPECT_EQ(fake.connections()[0].received, want);
  EXPECT_TRUE(fake.connections()[0].fin);
}

TEST(PrinterPrint, PaperOutIsAnsweredAndLoggedOnce) {
  platform::log::Config c;
  c.to_stdout = false;
  platform::log::init(c);
  platform::log::Capture capture;
  FakePrinter fake;
  // 0x72 is the plain 0x12 plus 0x60, the two paper-end bits of status query 4. That answer ends
  // the print: the printer must see three bytes, with neither query 2 nor any part of the job.
  fake.reply(4, 0x72);
  auto r = rt::block_on(printer::printer_print({pc::target::Network{fake.address()}}, std::string(kDoc), transports()));
  const auto& e = print_error(r);
  EXPECT_EQ(e.code, Code::paper_out);
  EXPECT_EQ(pc::error::to_json(e).dump(), R"({"code":"paper_out","message":"The printer is out of paper."})");
  ASSERT_TRUE(fake.wait_closed(1));
  EXPECT_EQ(fake.connections()[0].received, hex({0x10, 0x04, 0x04}));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "print: The printer is out of paper. (paper_out)");
  EXPECT_EQ(records[0].target, "kavdron_desktop_core::commands::printer");
  EXPECT_EQ(records[0].level, platform::log::Level::Warn);
}

TEST(PrinterPrint, ADocumentErrorComesBeforeAnyConnectionAndIsNotLogged) {
  platform::log::Capture capture;
  FakePrinter fake;
  auto usb = std::make_shared<CountingBackend>();
  // One target per transport, so the same bad document shows that none of them is reached before
  // the check.
  const pc::PrinterTarget targets[] = {{pc::target::Network{fake.address()}},
                                       {pc::target::Usb{"TM", 1208, 3605}},
                                       {pc::target::Ble{"AA:BB"}}};
  for (const auto& target : targets) {
    auto r = rt::block_on(printer::printer_print(target, R"({"paperMm":90,"blocks":[]})", transports(usb)));
    EXPECT_EQ(print_error(r).code, Code::invalid_document);
  }
  EXPECT_TRUE(fake.connections().empty());
  EXPECT_EQ(usb->sessions, 0);
  EXPECT_TRUE(capture.records().empty());
}

// Without the two numbers the device can't be identified, so the command answers with advice to
// pick it again and opens no session.
TEST(PrinterPrint, AUsbTargetWithOnlyANameDoesNotTouchUsb) {
  auto usb = std::make_shared<CountingBackend>();
  auto r = rt::block_on(printer::printer_print({pc::target::Usb{"TM", std::nullopt, std::nullopt}}, std::string(kDoc),
                                               transports(usb)));
  const auto& e = print_error(r);
  EXPECT_EQ(e.code, Code::usb_failed);
  EXPECT_EQ(e.message, "Pick the USB printer again in Settings → Printer.");
  EXPECT_EQ(usb->sessions, 0);
}

// An exception from the backend must not escape the command. It becomes the general "internal"
// answer, and the text "backend broke" doesn't reach the caller.
TEST(PrinterPrint, AUsbSendThatThrowsAnswersInternal) {
  auto usb = std::make_shared<CountingBackend>();
  usb->throws = true;
  auto r = rt::block_on(printer::printer_print({pc::target::Usb{"TM", 1, 2}}, std::string(kDoc), transports(usb)));
  const auto& e = print_error(r);
  EXPECT_EQ(pc::error::to_json(e).dump(),
            R"({"code":"internal","message":"Something went wrong while printing. Try again."})");
}

TEST(PrinterPrint, BluetoothGoesToItsSenderOrAnswersThatItIsNotBuilt) {
  auto r = rt::block_on(printer::printer_print({pc::target::Ble{"AA:BB"}}, std::string(kDoc), transports()));
  ASSERT_FALSE(r);
  // A missing sender is reported through the string alternative of PrintFailure, not as a
  // PrintError, so print_error() can't be used here.
  ASSERT_TRUE(std::holds_alternative<std::string>(r.error()));
  EXPECT_EQ(std::get<std::string>(r.error()), "printer_print is not available in this build");

  auto t = transports();
  // Shared ownership lets the test read what the sender stored even though the function object is
  // copied into the command.
  auto seen = std::make_shared<std::pair<std::string, std::size_t>>();
  t.ble = [seen](std::string id, printer::Bytes bytes) -> rt::Task<platform::Result<void, pc::PrintError>> {
    *seen = {id, bytes.size()};
    co_return platform::err(pc::error::err(Code::ble_not_found, pc::error::msg::ble_not_found));
  };
  r = rt::block_on(printer::printer_print({pc::target::Ble{"AA:BB"}}, std::string(kDoc), t));
  EXPECT_EQ(print_error(r).code, Code::ble_not_found);
  EXPECT_EQ(seen->first, "AA:BB");
  EXPECT_EQ(seen->second, pc::build_print_job(kDoc)->size());
}

TEST(ListPrinters, AnyFailureIsAnEmptyList) {
  auto broken = std::make_shared<CountingBackend>();
  broken->throws = true;
  EXPECT_TRUE(rt::block_on(printer::list_printers(broken)).empty());
  EXPECT_TRUE(rt::block_on(printer::list_printers(std::make_shared<CountingBackend>())).empty());
  // Uses the real libusb backend, so this line expects a machine on which no USB printer can be
  // listed.
  EXPECT_TRUE(rt::block_on(printer::list_printers(pc::usb::libusb_backend())).empty());
}

// The address lookup is injected. No address, the loopback address (not a private network one) and
// a lookup that throws must each give an empty list.
TEST(PrinterFindNetwork, NoPrivateAddressOrAFailureIsAnEmptyList) {
  using pc::discover::Ipv4;
  EXPECT_TRUE(rt::block_on(printer::printer_find_network([] { return std::optional<Ipv4>(); })).empty());
  EXPECT_TRUE(rt::block_on(printer::printer_find_network([] { return std::optional<Ipv4>(Ipv4{127, 0, 0, 1}); })).empty());
  auto broken = []() -> std::optional<Ipv4> { throw std::runtime_error("no interfaces"); };
  EXPECT_TRUE(rt::block_on(printer::printer_find_network(broken)).empty());
}

}  // namespace
