/*
 * Runs UdevPorts against the real udev, so the checks are relations that hold for whatever devices
 * exist, even none.
 */
#include "platform/serial/ports.hpp"

#include <gtest/gtest.h>

namespace {

// This machine's listing: real udev, whatever it holds; every entry names a device node.
TEST(SerialPorts, UdevListsTheTtyDevicesOfThisMachine) {
  platform::serial::UdevPorts udev;
  auto ports = udev.list();
  ASSERT_TRUE(ports) << ports.error().message;
  for (const auto& p : *ports) {
    EXPECT_TRUE(p.path.starts_with("/dev/")) << p.path;
    if (p.connection != platform::serial::Connection::Usb) {
      EXPECT_FALSE(p.usb) << p.path;
    }
  }
}

// The expected number comes from the unfiltered listing: each path starting with "/dev/tty" adds
// 1, the others 0. A pattern that fits nothing gives an empty list, not an error.
TEST(SerialPorts, AFilterOnKernelNamesKeepsOnlyThose) {
  platform::serial::UdevPorts all;
  auto every = all.list();
  ASSERT_TRUE(every);
  platform::serial::UdevPorts consoles({"tty*"});
  auto some = consoles.list();
  ASSERT_TRUE(some);
  std::size_t expected = 0;
  for (const auto& p : *every) expected += p.path.starts_with("/dev/tty");
  EXPECT_EQ(some->size(), expected);
  platform::serial::UdevPorts none({"kavdron-no-such-port*"});
  EXPECT_TRUE(none.list()->empty());
}

}  // namespace
