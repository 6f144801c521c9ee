/*
 * Drives Port against pseudo-terminals, so no serial hardware is needed: the port opens the path a
 * Pty gives, and the test reads what arrives through the same Pty. The cases cover raw transfer,
 * the three ways a speed is handled, refused paths, exclusive use and the write time-out.
 * Descriptor counts taken before and after failed opens show that nothing leaks.
 */
#include "platform/serial/port.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/pty.hpp"

namespace {

using namespace std::chrono_literals;
using platform::serial::Port;
using platform::serial::PortSettings;
using kv_test::Pty;

TEST(SerialPort, BytesLeaveUnchangedAndTheLineIsRaw8N1) {
  Pty pty;
  auto port = Port::open(pty.path(), PortSettings{9600});
  // ASSERT rather than EXPECT, since the lines below use the port and must not run without one.
  ASSERT_TRUE(port) << port.error().message;
  // Line endings, NUL, the interrupt character and high bytes: nothing translated or eaten.
  const std::string bytes("a\nb\r\x00\x03\x11\x13\xff\x7f", 10);
  // The length 10 is given because the text holds a NUL, which would otherwise end it after 4
  // bytes. 0x11 and 0x13 are the XON and XOFF characters that software flow control would swallow.
  ASSERT_TRUE(port->write_all(bytes));
  EXPECT_EQ(pty.read_n(bytes.size()), bytes);
  EXPECT_EQ(pty.read_all(50ms), "") << "nothing added";

  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

TEST(SerialPort, SpeedsOutsideTheTableAndZeroOpen) {
  // One value for each path through open: 0 sets no speed, 250000 is missing from the table and
  // goes through termios2, 115200 is in the table.
  for (std::uint32_t baud : {0u, 250000u, 115200u}) {
    Pty pty;
    auto port = Port::open(pty.path(), PortSettings{baud});
    ASSERT_TRUE(port) << baud << ": " << port.error().message;
    ASSERT_TRUE(port->write_all(std::string_view("x")));
    EXPECT_EQ(pty.read_n(1), "x");
  }
}

TEST(SerialPort, OnlyATerminalUnderDevIsOpened) {
  auto file = std::filesystem::temp_directory_path() / "kavdron-serial-not-a-port";
  { std::ofstream(file) << "keep"; }
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {file.string(), "Not a serial port"},
      {"/dev/../" + file.string(), "Not a serial port"},
      {"relative/ttyUSB0", "Not a serial port"},
      {"/dev/", "Not a serial port"},
      {"/dev/null", "Not a serial port"},
      {"/dev/ttyKAVDRON-none", "No such file or directory"},
  };
  // Counted before the loop, so a leak in any one case shows in the comparison after it.
  // "/dev/null" passes the path check and is really opened, then refused by the terminal check.
  std::size_t before = kv_test::open_descriptors();
  for (const auto& c : cases) {
    auto port = Port::open(c.path, PortSettings{9600});
    ASSERT_FALSE(port) << c.path;
    EXPECT_EQ(port.error().message, c.error) << c.path;
  }
  EXPECT_EQ(kv_test::open_descriptors(), before) << "a failed open left a descriptor";
  std::ifstream in(file);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  std::filesystem::remove(file);
}

TEST(SerialPort, UseIsExclusiveAndEndsWithTheClose) {
  Pty pty;
  int held = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, so this lock conflicts with the one Port::open
  // asks for even within one process.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  std::size_t before = kv_test::open_descriptors();
  auto locked = Port::open(pty.path(), PortSettings{9600});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, "Unable to acquire exclusive lock on serial port");
  EXPECT_EQ(kv_test::open_descriptors(), before);
  ::close(held);

  auto first = Port::open(pty.path(), PortSettings{9600});
  ASSERT_TRUE(first) << first.error().message;
  auto second = Port::open(pty.path(), PortSettings{9600});
  // No message is compared: TIOCEXCL can refuse the second open itself, while for root it is the
  // flock that refuses.
  EXPECT_FALSE(second) << "two users of one port";
  first->close();
  // Exclusive use is given up with the port, though the terminal stays open elsewhere.
  auto third = Port::open(pty.path(), PortSettings{9600});
  EXPECT_TRUE(third) << third.error().message;
}

TEST(SerialPort, AWriteThePortDoesNotTakeTimesOut) {
  Pty pty;
  auto port = Port::open(pty.path(), PortSettings{9600, 100ms});
  ASSERT_TRUE(port);
  ASSERT_GT(pty.fill(), 0u);
  auto start = std::chrono::steady_clock::now();
  auto wrote = port->write_all(std::string_view("late"));
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().message, "Operation timed out");
  // The default time-out is 2 s, so ending sooner shows that the 100 ms from the settings was
  // used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
