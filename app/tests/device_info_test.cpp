/*
 * Checks how the host name and system name become the device record, first with scripted reads and
 * then with the real ones. Both go through device_info(), which takes the two reads as callables,
 * so absent or malformed values can be supplied without touching the machine.
 */
#include "app/src/commands/device_info.hpp"

#include <gtest/gtest.h>

namespace {

namespace di = app_lib::commands::device_info;
using Read = std::optional<std::string>;

// Each ".local" is cut wherever it stands, matching case: "till.local.lan.local" gives "till.lan".
// Text that is not UTF-8 counts as absent for the host, but for the system an absent name gives
// "Linux" and a malformed one "Unknown OS".
TEST(DeviceInfo, TidiesTheTwoSystemNames) {
  struct Case {
    Read host;
    Read os;
    const char* json;
  } cases[] = {
      {"Front-Till.local", "Linux", R"({"device_name":"Front-Till","os":"Linux"})"},
      {"till.local.lan.local", "Linux", R"({"device_name":"till.lan","os":"Linux"})"},
      {"shop.localdomain", "Linux", R"({"device_name":"shopdomain","os":"Linux"})"},
      {"Till.LOCAL", "Linux", R"({"device_name":"Till.LOCAL","os":"Linux"})"},
      {"a..locallocal", "Linux", R"({"device_name":"a.local","os":"Linux"})"},  // one pass, no rescan
      {".local", "Linux", R"({"device_name":"","os":"Linux"})"},
      {"", "Linux", R"({"device_name":"","os":"Linux"})"},
      {std::nullopt, "Linux", R"({"device_name":"Unknown Device","os":"Linux"})"},
      {std::string("till\xff"), "Linux", R"({"device_name":"Unknown Device","os":"Linux"})"},
      {"till", "Darwin", R"({"device_name":"till","os":"macOS"})"},
      {"till", "darwin", R"({"device_name":"till","os":"darwin"})"},
      {"till", std::nullopt, R"({"device_name":"till","os":"Linux"})"},
      {"till", std::string("\xc3"), R"({"device_name":"till","os":"Unknown OS"})"},
  };
  for (const auto& c : cases) {
    di::SystemReads reads{[&] { return c.host; }, [&] { return c.os; }};
    EXPECT_EQ(di::device_info(reads).dump(), c.json) << c.json;
  }
}

TEST(DeviceInfo, ReadsThisMachine) {
  auto info = di::device_info(di::system_reads());
  EXPECT_EQ(info.begin().key(), "device_name");
  // Ties this test to a Linux machine.
  EXPECT_EQ(info["os"], "Linux");
  EXPECT_EQ(info["device_name"].get<std::string>().find(".local"), std::string::npos);
}

}  // namespace
