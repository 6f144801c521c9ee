/*
 * Runs USB printing and listing against scripted devices, so that failures can be staged without
 * hardware. A Script holds one device's answers; ScriptedBackend gives out sessions, devices and
 * handles that replay them and note what was asked of them in one shared Trace. The tests then
 * compare the result and the trace with what they expect. Session, device and handle refer back to
 * the backend's scripts and trace, so the backend has to outlive them. The last test makes the
 * same calls through libusb.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "kavdron_print_core/usb.hpp"
#include "platform/log/log.hpp"

namespace {

namespace usb = kavdron_print_core::usb;
using kavdron_print_core::error::Code;
using usb::AltSetting;
using usb::Config;
using usb::DeviceDescriptor;
using Transfer = usb::Handle::Transfer;
using UsbTarget = kavdron_print_core::target::Usb;

// The answers of one device. The defaults let opening, claiming and writing succeed, so a test
// changes only the step it is about.
struct Script {
  DeviceDescriptor descriptor;
  std::optional<Config> config;  // none: the descriptor cannot be read
  int open_code = 0;
  std::optional<std::string> product;  // none: the string read fails
  int claim_code = 0;
  std::vector<Transfer> transfers;  // answers in order; then every transfer moves all
};

// Everything the code under test did, in order.
struct Trace {
  std::vector<std::string> calls;
  // One bulk transfer, with its position in the job instead of a pointer, so that tests can tell
  // which bytes were offered again.
  struct Sent {
    std::uint8_t endpoint;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Sent> sent;
  // Start of the buffer being printed. It must be set before a print, because bulk_out() subtracts
  // it to get the offsets.
  const std::uint8_t* job = nullptr;
  // Constructors raise these two counters and destructors lower them, so anything but 0 after a
  // call means something was left open.
  int handles_open = 0;
  int sessions_open = 0;
  // Compares whole entries, so "claim 1" does not match "claim 10".
  bool has(std::string_view call) const {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }
};

// Notes the calls and answers from the script. Reset, driver detach, alternate setting, halt
// clearing and release answer with an error each time, so every print that succeeds here also
// shows that these results don't stop a job.
class ScriptedHandle final : public usb::Handle {
 public:
  ScriptedHandle(Script& s, Trace& t) : s_(s), t_(t) { ++t_.handles_open; }
  ~ScriptedHandle() override {
    --t_.handles_open;
    // Noted on destruction, which lets a test see that the interface is released before the handle
    // goes away.
    t_.calls.push_back("close");
  }
  platform::Result<std::string, int> string_ascii(std::uint8_t) override {
    if (!s_.product) return platform::err(usb::code::io);
    return *s_.product;
  }
  // The comma operator notes the call first and then yields the error code as the return value.
  int reset() override { return t_.calls.push_back("reset"), usb::code::not_found; }
  int set_auto_detach_kernel_driver(bool) override { return t_.calls.push_back("detach"), usb::code::not_supported; }
  int claim_interface(std::uint8_t i) override {
    t_.calls.push_back("claim " + std::to_string(i));
    return s_.claim_code;
  }
  int set_alt_setting(std::uint8_t i, std::uint8_t a) override {
    t_.calls.push_back("alt " + std::to_string(i) + " " + std::to_string(a));
    return usb::code::io;
  }
  int clear_halt(std::uint8_t ep) override {
    t_.calls.push_back("clear_halt " + std::to_string(ep));
    return usb::code::pipe;
  }
  Transfer bulk_out(std::uint8_t ep, std::span<const std::uint8_t> bytes, unsigned timeout_ms) override {
    // Every transfer has to be given the same limit of ten seconds.
    EXPECT_EQ(timeout_ms, 10000u);
    t_.sent.push_back({ep, static_cast<std::size_t>(bytes.data() - t_.job), bytes.size()});
    // Used up one per transfer. The position belongs to the handle, so opening the device again
    // replays the script from its start.
    if (next_ < s_.transfers.size()) return s_.transfers[next_++];
    return {usb::code::success, bytes.size()};
  }
  int release_interface(std::uint8_t i) override {
    t_.calls.push_back("release " + std::to_string(i));
    return usb::code::no_device;
  }

 private:
  Script& s_;
  Trace& t_;
  std::size_t next_ = 0;
};

class ScriptedDevice final : public usb::Device {
 public:
  ScriptedDevice(Script& s, Trace& t) : s_(s), t_(t) {}
  platform::Result<DeviceDescriptor, int> descriptor() override { return s_.descriptor; }
  platform::Result<Config, int> active_config() override {
    // Noted so that a test can see whether, and when, the configuration was read.
    t_.calls.push_back("config");
    if (!s_.config) return platform::err(usb::code::io);
    return *s_.config;
  }
  platform::Result<std::unique_ptr<usb::Handle>, int> open() override {
    // Noted before the outcome is decided, so a refused attempt shows up in the trace as well.
    t_.calls.push_back("open");
    if (s_.open_code) return platform::err(s_.open_code);
    return std::unique_ptr<usb::Handle>(std::make_unique<ScriptedHandle>(s_, t_));
  }

 private:
  Script& s_;
  Trace& t_;
};

class ScriptedBackend final : public usb::Backend {
 public:
  std::vector<Script> devices;
  int session_code = 0;
  Trace trace;

  platform::Result<std::unique_ptr<usb::Session>, int> open_session() override {
    trace.calls.push_back("session");
    // On failure no session object is made, so sessions_open stays at 0.
    if (session_code) return platform::err(session_code);
    struct S final : usb::Session {
      ScriptedBackend& b;
      explicit S(ScriptedBackend& backend) : b(backend) { ++b.trace.sessions_open; }
      ~S() override { --b.trace.sessions_open; }
      std::vector<std::unique_ptr<usb::Device>> take_devices() override {
        std::vector<std::unique_ptr<usb::Device>> out;
        // Each device refers to its element of `devices`, so that vector must not grow or shrink
        // while a session's devices are in use.
        for (auto& d : b.devices) out.push_back(std::make_unique<ScriptedDevice>(d, b.trace));
        return out;
      }
    };
    return std::unique_ptr<usb::Session>(std::make_unique<S>(*this));
  }
};

AltSetting alt(std::uint8_t iface, std::uint8_t cls, std::vector<usb::EndpointDescriptor> eps, std::uint8_t setting = 0) {
  return AltSetting{iface, setting, cls, std::move(eps)};
}
// Address first, then transfer type. In USB the top bit of the address marks the direction towards
// the host, so 0x81 is input and 0x01 is output; type 2 is bulk and type 3 is interrupt.
constexpr usb::EndpointDescriptor bulk_in{0x81, 2}, bulk_out_1{0x01, 2}, bulk_out_2{0x02, 2}, interrupt_out{0x03, 3};

// A printer that works: one interface of class 7, the USB printer class, with a bulk endpoint each
// way. In Config the outer list holds the interfaces and each inner list the alternate settings of
// one of them.
Script printer(std::uint16_t vendor = 0x04B8, std::uint16_t product = 0x0E15) {
  Script s;
  s.descriptor = {0, vendor, product, 2};
  s.config = Config{{{alt(0, 7, {bulk_in, bulk_out_1})}}};
  s.product = "TM-T20";
  return s;
}

// Has the default ids of printer(), so the two find each other unless a test changes one.
const UsbTarget kTarget{"TM-T20", 0x04B8, 0x0E15};

struct Printing : ::testing::Test {
  ScriptedBackend backend;
  std::vector<std::uint8_t> job;
  // Prints `size` filler bytes to the target. The job is filled before its address goes into the
  // trace, since assign() may move the buffer. The open counters are checked here, so every test
  // of this fixture covers clean-up after success and failure alike.
  platform::Result<void, kavdron_print_core::PrintError> print(std::size_t size, const UsbTarget& t = kTarget) {
    job.assign(size, 0x55);
    backend.trace.job = job.data();
    auto r = usb::print(backend, t, job);
    EXPECT_EQ(backend.trace.handles_open, 0);
    EXPECT_EQ(backend.trace.sessions_open, 0);
    return r;
  }
  std::vector<std::pair<std::size_t, std::size_t>> pieces() const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& s : backend.trace.sent) out.push_back({s.offset, s.size});
    return out;
  }
};

using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;

TEST_F(Printing, SendsPiecesOf512AndReleasesTheInterface) {
  backend.devices = {printer()};
  ASSERT_TRUE(print(1300));
  // 1300 = 512 + 512 + 276; the last piece is sent short, without padding.
  EXPECT_EQ(pieces(), (Pieces{{0, 512}, {512, 512}, {1024, 276}}));
  // The whole order counts: the configuration is read before opening, reset and driver detach come
  // before the claim, the halt is cleared after it, and release precedes close. There is no "alt"
  // entry, as the interface is already used in setting 0.
  EXPECT_EQ(backend.trace.calls,
            (std::vector<std::string>{"session", "config", "open", "reset", "detach", "claim 0", "clear_halt 1",
                                      "release 0", "close"}));
}

TEST_F(Printing, ATimeOutThatMovedSomeBytesResumesWhereItStopped) {
  backend.devices = {printer()};
  backend.devices[0].transfers = {{usb::code::timeout, 100}};
  ASSERT_TRUE(print(1300));
  // After 100 of the first 512 bytes went out, the next piece starts at 100 and is again a full
  // 512, not the 412 left over. Then follow 612 and 1124, with 1300 - 1124 = 176 bytes in the last
  // one.
  EXPECT_EQ(pieces(), (Pieces{{0, 512}, {100, 512}, {612, 512}, {1124, 176}}));
}

TEST_F(Printing, AFailedTransferStopsWithItsText) {
  platform::log::Config c;
  // Keeps the warnings provoked below out of the test output; they are read through Capture.
  c.to_stdout = false;
  platform::log::init(c);
  // The code depends on whether earlier transfers moved anything: with 0 bytes it is usb_failed
  // and the user may simply try again, otherwise it is interrupted. In the second case the count
  // is 512 + 512 = 1024, without the 30 bytes reported along with the error. A transfer that
  // succeeds but moves nothing also ends the job, as repeating it might go on forever.
  struct Case {
    std::vector<Transfer> transfers;
    Code code;
    std::string message;
    std::string detail;
    // Empty when the case must not log anything.
    std::string logged;
  } cases[] = {
      {{{usb::code::pipe, 0}}, Code::usb_failed,
       "The USB printer did not accept data. Turn it off and on, then try again.", "Pipe error, after 0 bytes",
       "print: usb write failed after 0 bytes: Pipe error"},
      {{{0, 512}, {0, 512}, {usb::code::io, 30}}, Code::interrupted,
       "Printing stopped partway. Check the printer before printing again.", "Input/Output Error, after 1024 bytes",
       "print: usb write failed after 1024 bytes: Input/Output Error"},
      {{{usb::code::timeout, 0}}, Code::usb_failed,
       "The USB printer did not accept data. Turn it off and on, then try again.",
       "Operation timed out, after 0 bytes", "print: usb write failed after 0 bytes: Operation timed out"},
      {{{0, 512}, {0, 0}}, Code::interrupted, "Printing stopped partway. Check the printer before printing again.",
       "wrote 0 bytes, after 512", ""},
  };
  for (const auto& k : cases) {
    // A new capture for each case, so the count of one record is not upset by the case before.
    platform::log::Capture capture;
    backend.trace = {};
    backend.devices = {printer()};
    backend.devices[0].transfers = k.transfers;
    auto r = print(1300);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, k.code);
    EXPECT_EQ(r.error().message, k.message);
    EXPECT_EQ(r.error().detail, k.detail);
    // The interface has to be given back after a failed write too.
    EXPECT_TRUE(backend.trace.has("release 0"));
    const auto records = capture.records();
    if (k.logged.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message, k.logged);
      // The target is a fixed string that does not follow the C++ namespace, so renaming code must
      // leave it alone.
      EXPECT_EQ(records[0].target, "kavdron_desktop_core::commands::printer::usb");
      EXPECT_EQ(records[0].level, platform::log::Level::Warn);
    }
  }
}

TEST_F(Printing, ThePrinterClassEndpointWinsInEitherOrder) {
  // Class 255 is vendor-specific. Its bulk output would do for printing, so only the preference
  // for class 7 can rule it out.
  const auto vendor = alt(0, 255, {bulk_in, bulk_out_1});
  // The interrupt endpoint comes first to show that an output endpoint of the wrong type is passed
  // over. Setting 1 is not the default one, so it has to be selected, which gives the "alt 1 1"
  // expected below.
  const auto printer_if = alt(1, 7, {interrupt_out, bulk_out_2}, 1);
  for (bool vendor_first : {true, false}) {
    backend.trace = {};
    backend.devices = {printer()};
    backend.devices[0].config =
        vendor_first ? Config{{{vendor}, {printer_if}}} : Config{{{printer_if}, {vendor}}};
    ASSERT_TRUE(print(10));
    ASSERT_EQ(backend.trace.sent.size(), 1u);
    EXPECT_EQ(backend.trace.sent[0].endpoint, 0x02);
    EXPECT_TRUE(backend.trace.has("claim 1"));
    EXPECT_TRUE(backend.trace.has("alt 1 1"));
    EXPECT_TRUE(backend.trace.has("release 1"));
  }
  backend.trace = {};
  // With no class-7 interface left, the first bulk output is taken: endpoint 1 in setting 0, not
  // endpoint 2 in setting 1. Setting 0 needs no selecting.
  backend.devices[0].config = Config{{{vendor, alt(0, 255, {bulk_out_2}, 1)}}};
  ASSERT_TRUE(print(10));
  EXPECT_EQ(backend.trace.sent[0].endpoint, 0x01);
  EXPECT_FALSE(backend.trace.has("alt 0 0"));
}

TEST_F(Printing, FailuresBeforeTheWrite) {
  struct Case {
    std::function<void(ScriptedBackend&)> setup;
    UsbTarget target;
    std::string message;
    // Whether the claim was reached. Only the busy case gets that far; the others end earlier.
    bool claimed;
  } cases[] = {
      {[](ScriptedBackend&) {}, {"TM", std::nullopt, 0x0E15}, "Pick the USB printer again in Settings → Printer.", false},
      {[](ScriptedBackend&) {}, {"TM", 0x04B8, std::nullopt}, "Pick the USB printer again in Settings → Printer.", false},
      {[](ScriptedBackend& b) { b.session_code = usb::code::access; }, kTarget,
       "USB is unavailable (Access denied (insufficient permissions)).", false},
      {[](ScriptedBackend& b) { b.devices = {printer(0x04B8, 0x0202)}; }, kTarget,
       "The USB printer was not found. Check the cable and that the printer is on.", false},
      {[](ScriptedBackend& b) { b.devices[0].config = Config{{{alt(0, 7, {bulk_in, interrupt_out})}}}; }, kTarget,
       "This USB device can't take print data.", false},
      {[](ScriptedBackend& b) { b.devices[0].config.reset(); }, kTarget, "This USB device can't take print data.", false},
      {[](ScriptedBackend& b) { b.devices[0].open_code = usb::code::access; }, kTarget,
       "Could not open the USB printer (Access denied (insufficient permissions)).", false},
      {[](ScriptedBackend& b) { b.devices[0].claim_code = usb::code::busy; }, kTarget,
       "The USB printer is busy (Resource busy). Close other printing apps and try again.", true},
  };
  for (const auto& c : cases) {
    backend = {};
    // The default printer is in place before setup runs, so a case can alter or replace it. The
    // two cases with an empty setup therefore fail because of the missing id alone, with a
    // matching printer attached.
    backend.devices = {printer()};
    c.setup(backend);
    auto r = print(10, c.target);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, Code::usb_failed);
    EXPECT_EQ(r.error().message, c.message);
    // Nothing was written, so there is no byte count to report as detail.
    EXPECT_FALSE(r.error().detail);
    EXPECT_TRUE(backend.trace.sent.empty());
    EXPECT_EQ(backend.trace.has("claim 0"), c.claimed);
    // A claim that failed must not be followed by a release.
    EXPECT_FALSE(backend.trace.has("release 0"));
  }
  backend = {};
  (void)print(10, {"TM", std::nullopt, std::nullopt});
  // A target without ids is refused before USB is touched at all: not even a session was asked
  // for.
  EXPECT_TRUE(backend.trace.calls.empty());
}

TEST_F(Printing, TheFirstDeviceWithTheIdsIsUsed) {
  // The second and third device share the wanted ids and differ only in their output endpoint,
  // which tells below which one was used.
  backend.devices = {printer(0x0001, 0x0002), printer(), printer()};
  backend.devices[1].config = Config{{{alt(0, 7, {bulk_out_1})}}};
  backend.devices[2].config = Config{{{alt(0, 7, {bulk_out_2})}}};
  ASSERT_TRUE(print(10));
  EXPECT_EQ(backend.trace.sent[0].endpoint, 0x01);
  // A job of no bytes counts as printed.
  EXPECT_TRUE(print(0));
}

TEST(UsbList, NamesPrintersAndSkipsOtherDevices) {
  ScriptedBackend b;
  auto by_class = printer(0x0416, 0x5011);
  by_class.descriptor.device_class = 7;
  by_class.config.reset();  // never read for a class-7 device
  // The leading blanks are expected back unchanged: a name is not trimmed when it has other
  // characters.
  by_class.product = "  POS-58";
  auto composite = printer(0x1FC9, 0x2016);
  // Class 7 appears only in the second setting of the second interface, so looking at the first of
  // each would miss this printer.
  composite.config = Config{{{alt(0, 3, {})}, {alt(1, 0, {}), alt(1, 7, {bulk_out_1}, 1)}}};
  // A name of nothing but blanks is no use in a list, so the ids in hex take its place.
  composite.product = "   ";
  auto no_string = printer();
  // In USB an index of 0 means that the device has no such string, so the name is again made from
  // the ids.
  no_string.descriptor.product_index = 0;
  auto locked = printer(0x0483, 0x5743);
  // A printer that can't be opened still belongs in the list; only its product name is out of
  // reach.
  locked.open_code = usb::code::access;
  auto unreadable = printer(0x0519, 0x0001);
  unreadable.product.reset();
  auto keyboard = printer(0x046D, 0xC31C);
  // Class 3 is the class of keyboards and mice. Having an output endpoint does not make the device
  // a printer.
  keyboard.config = Config{{{alt(0, 3, {interrupt_out})}}};
  auto no_config = printer(0x046D, 0xC077);
  // Unlike the class-7 device above, this one could only be known by its interfaces, so without a
  // configuration it is left out.
  no_config.config.reset();
  b.devices = {by_class, composite, keyboard, no_string, locked, no_config, unreadable};

  auto found = usb::list(b);
  EXPECT_EQ(found, (std::vector<usb::UsbPrinter>{
                       {"  POS-58", 0x0416, 0x5011, std::nullopt, false},
                       {"Printer 1fc9:2016", 0x1FC9, 0x2016, std::nullopt, false},
                       {"Printer 04b8:0e15", 0x04B8, 0x0E15, std::nullopt, false},
                       {"Printer 0483:5743", 0x0483, 0x5743, std::nullopt, false},
                       {"Printer 0519:0001", 0x0519, 0x0001, std::nullopt, false},
                   }));
  EXPECT_EQ(b.trace.calls.front(), "session");
  EXPECT_EQ(b.trace.calls[1], "open");  // the class-7 device is named without reading its configuration
  // Listing only opens devices to read names; it must not take an interface from a program that is
  // printing.
  EXPECT_FALSE(b.trace.has("claim 0"));
  EXPECT_EQ(b.trace.handles_open, 0);
  EXPECT_EQ(b.trace.sessions_open, 0);
  // The ids are written as decimal numbers, 0x0416 = 1046 and 0x5011 = 20497, and a missing port
  // as null.
  EXPECT_EQ(usb::to_json(found)[0].dump(),
            R"({"name":"  POS-58","vendor_id":1046,"product_id":20497,"port":null,"offline":false})");

  ScriptedBackend none;
  none.session_code = usb::code::no_mem;
  // Listing has no way to report an error here: when no session can be opened, the list is empty.
  EXPECT_TRUE(usb::list(none).empty());
  EXPECT_EQ(usb::to_json(std::vector<usb::UsbPrinter>{}).dump(), "[]");
}

TEST(UsbErrorText, EveryCodeHasItsText) {
  EXPECT_EQ(usb::error_text(-1), "Input/Output Error");
  EXPECT_EQ(usb::error_text(-4), "No such device (it may have been disconnected)");
  EXPECT_EQ(usb::error_text(-10), "System call interrupted (perhaps due to signal)");
  EXPECT_EQ(usb::error_text(-12), "Operation not supported or unimplemented on this platform");
  EXPECT_EQ(usb::error_text(-99), "Other error");
  // A number that libusb doesn't define gets the same text as -99, its code for other errors.
  EXPECT_EQ(usb::error_text(-42), "Other error");
}

// The machine's own libusb: no printer is attached here.
TEST(UsbLibusb, TheRealBackendListsNoPrinterAndFindsNone) {
  auto backend = usb::libusb_backend();
  EXPECT_TRUE(usb::list(*backend).empty());
  const std::uint8_t job[] = {0x1B, 0x40};
  auto r = usb::print(*backend, {"TM", 0xFFFE, 0xFFFD}, job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::usb_failed);
  // A machine may refuse access to USB altogether, so either message is accepted. rfind() from
  // position 0 tests only the beginning, as the reason in brackets depends on the machine.
  const bool unavailable = r.error().message.rfind("USB is unavailable (", 0) == 0;
  EXPECT_TRUE(unavailable || r.error().message == "The USB printer was not found. Check the cable and that the printer is on.")
      << r.error().message;
}

}  // namespace
