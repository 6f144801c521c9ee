/*
 * Drives the pole display commands through their rows against pseudo terminals and compares the
 * exact bytes that come out at the other end. Arguments are built as JSON, `call_row` runs the
 * command, `answer` unpacks the result, and a log capture supplies the warnings to check. Writes
 * to one port take rising tickets, which the burst test reads through `newest_ticket` to know when
 * each thread has queued. The port listing is tested apart from the hardware, with a scripted
 * source in place of the machine's ports. The profile's decoding has its own table of inputs and
 * exact error texts.
 */
#include "app/src/commands/pole_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tests/row_call.hpp"
#include "platform/log/log.hpp"
#include "tests/support/pty.hpp"

namespace {

// A command's argument arrives parsed, so its errors carry no position.
template <class T>
platform::Result<T, std::string> as_argument(std::string_view text) {
  // Parsing and decoding are separate steps: the decoder sees a finished value, not the text, and
  // so has no line or column to report.
  auto v = platform::json::parse(text);
  if (!v) return platform::err(std::move(v).error());
  return platform::json::decode<T>(*v);
}


namespace pd = app_lib::commands::pole_display;
using namespace std::chrono_literals;
using app_test::call_row;
using kv_test::Pty;
using nlohmann::json;

// Log records are matched against this target, so a changed target in the command would make
// `warnings` come back empty.
constexpr std::string_view kTarget = "app_lib::commands::pole_display";

// The command bytes match the strings the tests compare with: 12 is `\x0c`, and 13, 10 is `\r\n`.
json profile(const std::string& port, int width = 20, int count = 2) {
  return json{{"port_name", port},        {"baud_rate", 9600},
              {"line_width", width},      {"line_count", count},
              {"clear_command", {12}},    {"line_break_command", {13, 10}},
              {"enabled", true}};
}

std::string write_args(const json& p, const json& lines) { return json{{"profile", p}, {"lines", lines}}.dump(); }

// An error's text is a JSON string and is parsed to drop the quotes and escapes. A success stays
// as JSON text, so a command without a value gives `null`.
std::pair<bool, std::string> answer(const platform::shell::CommandResult& r) {
  if (r) return {true, r->text()};
  return {false, json::parse(r.error().text()).get<std::string>()};
}

// Filters by level and target, so that records from other modules cannot upset a count.
std::vector<platform::log::Record> warnings(const platform::log::Capture& c) {
  std::vector<platform::log::Record> out;
  for (auto& r : c.records())
    if (r.level == platform::log::Level::Warn && r.target == kTarget) out.push_back(r);
  return out;
}

TEST(PoleDisplayProfile, ReadsTheObjectAndTheArrayFormStrictly) {
  // The unknown key `extra` is there on purpose: it must be ignored, not refused.
  const std::string good = R"({"port_name":"/dev/ttyUSB0","baud_rate":9600,"line_width":20,"line_count":2,)"
                           R"("clear_command":[12],"line_break_command":[13,10],"enabled":false,"extra":1})";
  auto p = as_argument<pd::PoleDisplayProfile>(good);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->port_name, "/dev/ttyUSB0");
  EXPECT_EQ(p->baud_rate, 9600u);
  EXPECT_EQ(p->line_break_command, (std::vector<std::uint8_t>{13, 10}));
  EXPECT_FALSE(p->enabled);
  // The array form goes by position, in the field order of the object above. The numbers sit on
  // the upper limits, 4294967295 for a u32 and 255 for a u8, and the byte lists may be empty.
  auto array = as_argument<pd::PoleDisplayProfile>(R"(["/dev/x",4294967295,255,0,[],[255],true])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->baud_rate, 4294967295u);

  // The first problem met is the one reported: the object with `port_name` twice also lacks six
  // fields, but the duplicate is named. One step past a limit, such as 256 for a u8, is an error
  // and does not wrap.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"port_name":"p","baud_rate":9600,"line_width":20,"line_count":2,"clear_command":[],"line_break_command":[]})",
       "missing field `enabled`"},
      {R"({"port_name":"p","port_name":"q"})", "duplicate field `port_name`"},
      {R"(["p",-1,20,2,[],[],true])", "invalid value: integer `-1`, expected u32"},
      {R"(["p",9600.5,20,2,[],[],true])", "invalid type: floating point `9600.5`, expected u32"},
      {R"(["p",4294967296,20,2,[],[],true])", "invalid value: integer `4294967296`, expected u32"},
      {R"(["p",9600,256,2,[],[],true])", "invalid value: integer `256`, expected u8"},
      {R"(["p",9600,20,2,"AB",[],true])", "invalid type: string \"AB\", expected a sequence"},
      {R"(["p",9600,20,2,[256],[],true])", "invalid value: integer `256`, expected u8"},
      {R"(["p",9600,20,2,[],[],1])", "invalid type: integer `1`, expected a boolean"},
      {R"(["p",9600,20,2,[],[]])", "invalid length 6, expected struct PoleDisplayProfile with 7 elements"},
  };
  for (const auto& c : cases) {
    auto r = as_argument<pd::PoleDisplayProfile>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A number with an exponent is not an integer.
  EXPECT_FALSE(as_argument<pd::PoleDisplayProfile>(R"(["p",96e2,20,2,[],[],true])"));
}

// The description starts at a space and a parenthesis together, so `/dev/ttyUSB0(x)` is left
// whole. Trimming takes tabs and the no-break space U+00A0 as well as plain spaces.
TEST(PoleDisplay, DevicePathIsTheNameBeforeTheDescriptionTrimmed) {
  EXPECT_EQ(pd::device_path("/dev/cu.usbserial-1410 (USB Serial)"), "/dev/cu.usbserial-1410");
  EXPECT_EQ(pd::device_path(" \t/dev/cu.usbmodem101\u00a0 "), "/dev/cu.usbmodem101");
  EXPECT_EQ(pd::device_path("/dev/ttyUSB0(x)"), "/dev/ttyUSB0(x)");
}

// A write is the clear command, then at most `count` lines, each cut or padded with spaces to
// `width`, with the break between lines but not after the last. A missing line is not made up: one
// line on a two-line display sends no break.
TEST(PoleDisplay, TheBytesOnTheWire) {
  const std::string clear = "\x0c", brk = "\r\n";
  struct Case {
    std::string name;
    // Width counts characters, not bytes. At width 3, `abçde` becomes `abç`, which is four bytes
    // in UTF-8; at width 5, three `ç` take six bytes and get two spaces. Width 0 empties the lines
    // but keeps the two breaks between three of them.
    int width, count;
    json lines;
    std::string bytes;
  } cases[] = {
      {"padded", 20, 2, {"Total"}, clear + "Total" + std::string(15, ' ')},
      {"cut by characters", 3, 1, {"ab\u00e7de"}, clear + "ab\xc3\xa7"},
      {"two-byte characters padded", 5, 1, {"\u00e7\u00e7\u00e7"}, clear + "\xc3\xa7\xc3\xa7\xc3\xa7  "},
      {"width 0 keeps the breaks", 0, 3, {"a", "b", "c"}, clear + brk + brk},
      {"count cuts the lines", 2, 2, {"aa", "bb", "cc"}, clear + "aa" + brk + "bb"},
      {"no count: only the clear", 20, 0, {"x"}, clear},
      {"no lines: only the clear", 20, 2, json::array(), clear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal for each case, so bytes left by one cannot show up in the next.
    Pty pty;
    auto p = profile(pty.path(), c.width, c.count);
    p["enabled"] = false;  // written all the same
    EXPECT_EQ(answer(call_row("write_pole_display", write_args(p, c.lines))), std::make_pair(true, std::string("null")));
    EXPECT_EQ(pty.read_all(), c.bytes);
  }
}

TEST(PoleDisplay, TheTestTextFillsTwoLinesOfTwenty) {
  Pty pty;
  auto r = call_row("test_pole_display", json{{"profile", profile(pty.path(), 20, 2)}}.dump());
  EXPECT_EQ(answer(r), std::make_pair(true, std::string("null")));
  // `Kavdron POS` has 11 characters and gets 9 spaces, `Test OK` has 7 and gets 13: both lines
  // come to 20.
  EXPECT_EQ(pty.read_all(), "\x0c" "Kavdron POS" + std::string(9, ' ') + "\r\nTest OK" + std::string(13, ' '));
}

TEST(PoleDisplay, FailuresNameThePathAndLeaveNothingOpen) {
  Pty pty;
  int held = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // A flock belongs to the open file description, so this lock also shuts out a second open from
  // the same process. That makes the command find the port taken.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  // An ordinary file opens without trouble but is not a terminal, which reaches the check after
  // the open.
  auto file = std::filesystem::temp_directory_path() / "kavdron-pole-not-a-port";
  { std::ofstream(file) << "x"; }

  // The two texts treat the name differently: the error carries the trimmed device path, the
  // warning the port name as given, with its spaces and `(Pole)`.
  struct Case {
    std::string port_name;
    std::string error;
    std::string warning;
  } cases[] = {
      {pty.path(), "Cannot open " + pty.path() + ": Unable to acquire exclusive lock on serial port",
       "pole display: write to " + pty.path() + " failed: "},
      {"  /dev/ttyKAVDRON-none (Pole) ", "Cannot open /dev/ttyKAVDRON-none: No such file or directory",
       "pole display: write to   /dev/ttyKAVDRON-none (Pole)  failed: "},
      {file.string(), "Cannot open " + file.string() + ": Not a serial port",
       "pole display: write to " + file.string() + " failed: "},
  };
  // Counted after the terminal and the held descriptor are open, so both belong to the baseline.
  std::size_t before = kv_test::open_descriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port_name);
    // A new capture for each case, so the count of one warning applies to that attempt alone.
    platform::log::Capture log;
    EXPECT_EQ(answer(call_row("write_pole_display", write_args(profile(c.port_name), {"x"}))),
              std::make_pair(false, c.error));
    auto w = warnings(log);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, c.warning + c.error);
  }
  {
    platform::log::Capture log;
    auto r = call_row("test_pole_display", json{{"profile", profile(" /dev/ttyKAVDRON-none")}}.dump());
    EXPECT_EQ(answer(r), std::make_pair(false, std::string("Cannot open /dev/ttyKAVDRON-none: No such file or directory")));
    auto w = warnings(log);
    ASSERT_EQ(w.size(), 1u);
    // The test command words its warning differently from a write and adds the baud rate, here the
    // profile's 9600.
    EXPECT_EQ(w[0].message, "pole display: test on  /dev/ttyKAVDRON-none at 9600 baud failed: Cannot open "
                            "/dev/ttyKAVDRON-none: No such file or directory");
  }
  EXPECT_EQ(kv_test::open_descriptors(), before) << "a failed write left a descriptor open";
  ::close(held);
  // Nothing may reach the port while another descriptor holds its lock.
  EXPECT_EQ(pty.read_all(50ms), "");
  std::ifstream in(file);
  // The file must come through unchanged, neither truncated nor written to.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
  std::filesystem::remove(file);
}

TEST(PoleDisplay, AClearThePortDoesNotTakeWithinTwoSecondsFails) {
  Pty pty;
  // With the terminal's buffer full and nobody reading, the clear command has no room and can only
  // wait.
  pty.fill();
  std::size_t before = kv_test::open_descriptors();
  auto start = std::chrono::steady_clock::now();
  // At speed 0 the open discards nothing, so the queued bytes stay in the way.
  auto p = profile(pty.path());
  p["baud_rate"] = 0;
  auto r = call_row("write_pole_display", write_args(p, {"x"}));
  EXPECT_EQ(answer(r), std::make_pair(false, std::string("Clear command failed: Operation timed out")));
  // The bound is 100 ms below the two seconds, to leave room for timer and clock differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(kv_test::open_descriptors(), before);
}

TEST(PoleDisplay, AnArgumentErrorWritesNothingAndTakesNoTicket) {
  Pty pty;
  auto p = profile(pty.path());
  p["clear_command"] = "AB";
  auto r = call_row("write_pole_display", write_args(p, {"x"}));
  EXPECT_EQ(answer(r), std::make_pair(false, std::string("invalid args `profile` for command `write_pole_display`: "
                                                         "invalid type: string \"AB\", expected a sequence")));
  // 0 means that the port has no entry: the profile failed to decode before the write could queue.
  EXPECT_EQ(pd::newest_ticket(pty.path()), 0u);
  EXPECT_EQ(pty.read_all(50ms), "");
}

// Opens of a path, as inotify reports them.
class Opens {
 public:
  // Non-blocking, so that the read loop in `take` ends when the queue is empty instead of hanging.
  explicit Opens(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Counting starts here: opens made before the watch, such as the terminal's own, are not seen.
    inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~Opens() { ::close(fd_); }
  // Opens seen since the last call, waiting up to `wait` for the first.
  int take(std::chrono::milliseconds wait) {
    int n = 0;
    pollfd p{fd_, POLLIN, 0};
    // A timeout and a failed poll both count as no opens.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    // The buffer is read through `inotify_event` pointers, so it needs that type's alignment.
    alignas(inotify_event) char buf[4096];
    ssize_t got;
    while ((got = ::read(fd_, buf, sizeof buf)) > 0) {
      // Records vary in length: each is a fixed header followed by `len` bytes of name, and the
      // step has to add both to land on the next header.
      for (char* at = buf; at < buf + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++n;
    }
    return n;
  }

 private:
  int fd_;
};

// Checks up to 200 times, 5 ms apart, so it gives up after about a second and a hung writer fails
// the test instead of stalling it.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A is stuck in its write while B and then C queue for the same port. When A is done, B finds that
// a newer ticket exists and gives way, and C is sent. D goes to another port, whose tickets are
// separate, so it does not displace anything.
TEST(PoleDisplay, OfABurstOnlyTheWriteInProgressAndTheNewestAreSent) {
  Pty pty;
  Pty other;
  // Set up before any writer starts, so that A's open cannot be missed.
  Opens opens(pty.path());
  // The amount is kept so that exactly the filler can be read back later, leaving only what the
  // writers sent.
  std::size_t filler = pty.fill();
  // At speed 0 an open discards nothing: neither the filler nor what an earlier write left.
  auto p = profile(pty.path(), 1, 1);
  p["baud_rate"] = 0;
  // Each thread writes its own pair, and they are read only after the joins, so no lock is needed.
  std::pair<bool, std::string> a, b, c, d;
  std::thread ta([&] { a = answer(call_row("write_pole_display", write_args(p, {"A"}))); });
  // Seeing the open means that A is past the queue and has the port; anything started from here on
  // has to wait behind it.
  ASSERT_EQ(opens.take(1500ms), 1) << "A did not open the port";
  // A holds the port, stuck behind the filler; B then C queue up, and a write to another
  // port keeps its own place.
  std::uint64_t ticket_a = pd::newest_ticket(pty.path());
  ASSERT_GT(ticket_a, 0u);
  std::thread tb([&] { b = answer(call_row("write_pole_display", write_args(p, {"B"}))); });
  // The rise in the ticket shows that B has queued. Without this wait C could take its ticket
  // first, and then B would be the newest.
  ASSERT_TRUE(wait_until([&] { return pd::newest_ticket(pty.path()) > ticket_a; }));
  std::uint64_t ticket_b = pd::newest_ticket(pty.path());
  std::thread tc([&] { c = answer(call_row("write_pole_display", write_args(p, {"C"}))); });
  ASSERT_TRUE(wait_until([&] { return pd::newest_ticket(pty.path()) > ticket_b; }));
  std::thread td([&] { d = answer(call_row("write_pole_display", write_args(profile(other.path(), 1, 1), {"D"}))); });
  ASSERT_TRUE(wait_until([&] { return pd::newest_ticket(other.path()) > 0; }));

  // Reading the filler makes room and lets A go on. It has to happen within the two seconds a
  // clear command is given, or A would fail with a timeout.
  EXPECT_EQ(pty.read_n(filler).size(), filler);
  ta.join();
  tb.join();
  tc.join();
  td.join();
  // The literals are split because a hex escape takes in every hex digit that follows: `\x0cA`
  // would be one escape, not a form feed and an A.
  EXPECT_EQ(pty.read_all(), "\x0c" "A" "\x0c" "C");
  EXPECT_EQ(other.read_all(), "\x0c" "D");
  // B answers success too: being overtaken by a newer write is not an error for the page.
  for (const auto* r : {&a, &b, &c, &d}) EXPECT_EQ(*r, std::make_pair(true, std::string("null")));
  EXPECT_EQ(opens.take(100ms), 1) << "B opened the port";
  EXPECT_EQ(pd::newest_ticket(pty.path()), 0u) << "the port's entry outlived its writes";
}

// ---- list_serial_ports ----

class ScriptedPorts : public platform::serial::PortSource {
 public:
  platform::Result<std::vector<platform::serial::PortEntry>, platform::serial::Error> list() override {
    // A set `failure` wins over any entries.
    if (failure) return platform::err(platform::serial::Error{*failure});
    return entries;
  }
  std::vector<platform::serial::PortEntry> entries;
  std::optional<std::string> failure;
};

// Letter case does not matter, and the match may lie anywhere in the path, as in the by-id name.
// `usb` alone is not enough, and `ttyAMA0` is not taken for `ttyACM0`.
TEST(SerialPorts, TheNameFilter) {
  for (const char* yes : {"/dev/cu.usbserial-1410", "/dev/tty.USBSerial-A", "/dev/cu.usbmodem101", "/dev/ttyUSB0",
                          "/dev/ttyACM0", "/dev/serial/by-id/usb-FTDI-if00-port0-ttyusb"})
    EXPECT_TRUE(pd::usb_serial_name(yes)) << yes;
  for (const char* no : {"/dev/ttyS0", "/dev/tty1", "/dev/rfcomm0", "/dev/ttyAMA0", "/dev/usb", ""})
    EXPECT_FALSE(pd::usb_serial_name(no)) << no;
}

// Seven ports go in and five come out. The Bluetooth one is dropped despite its matching name, and
// `ttyS0` for its name. `ttyACM0` stays although its connection is `Other`, and the repeated
// `ttyUSB0` is listed twice.
TEST(SerialPorts, KeepsUsbSerialPortsInOrderWithTheirNamesUnchanged) {
  using platform::serial::Connection;
  ScriptedPorts ports;
  ports.entries = {{"/dev/cu.USBSerial-1410", Connection::Usb, {}},
                   {"/dev/tty.USBSerial-1410", Connection::Usb, {}},
                   {"/dev/cu.usbserial-BT", Connection::Bluetooth, {}},
                   {"/dev/ttyS0", Connection::Other, {}},
                   {"/dev/ttyUSB0", Connection::Usb, {}},
                   {"/dev/ttyACM0", Connection::Other, {}},
                   {"/dev/ttyUSB0", Connection::Usb, {}}};
  platform::log::Capture log;
  EXPECT_EQ(pd::serial_ports(ports).dump(),
            R"([{"name":"/dev/cu.USBSerial-1410","label":"/dev/cu.USBSerial-1410"},)"
            R"({"name":"/dev/tty.USBSerial-1410","label":"/dev/tty.USBSerial-1410"},)"
            R"({"name":"/dev/ttyUSB0","label":"/dev/ttyUSB0"},{"name":"/dev/ttyACM0","label":"/dev/ttyACM0"},)"
            R"({"name":"/dev/ttyUSB0","label":"/dev/ttyUSB0"}])");
  EXPECT_TRUE(warnings(log).empty());
}

// The page gets an empty list and no error; the log is the one place where the reason appears.
TEST(SerialPorts, AFailedEnumerationAnswersAnEmptyListAndOneWarning) {
  ScriptedPorts ports;
  ports.failure = "no udev";
  platform::log::Capture log;
  EXPECT_EQ(pd::serial_ports(ports).dump(), "[]");
  auto w = warnings(log);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "list_serial_ports: enumeration failed: no udev");
}

// This machine has no USB serial adapter: the real listing is empty and quiet.
TEST(SerialPorts, TheCommandListsThisMachine) {
  platform::log::Capture log;
  EXPECT_EQ(answer(call_row("list_serial_ports", "{}")), std::make_pair(true, std::string("[]")));
  EXPECT_TRUE(warnings(log).empty());
}

}  // namespace
