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

}  // namespace
