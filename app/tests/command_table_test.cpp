#include "app/src/lib/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using app_lib::dispatch::commands;
using app_lib::dispatch::find;
using app_lib::dispatch::Run;

TEST(CommandTable, EveryNameFindsItsOwnEntry) {
  ASSERT_EQ(commands().size(), 45u);
  for (const auto& c : commands()) {
    // A copy, so matching cannot rely on the table's own storage.
    std::string name(c.name);
    const auto* found = find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found, &c) << name;
  }
}

TEST(CommandTable, OnlyExactNamesMatch) {
  using namespace std::string_view_literals;
  const std::string_view misses[] = {
      "Sync_kick",        "sync_kick_",        "sync_kic",        "SYNC_KICK",          "sync kick",
      " sync_kick",       "sync_kick\0"sv,      "",                 "db_use_users",       "get_device_info ",
      "plugin:log|log",   "sync-kick",          "query_locaL",      "execute_local_transactions",
      "customer_display_screens_", "x",         "sync_fetch_pagE",
  };
  for (auto name : misses) EXPECT_EQ(find(name), nullptr) << "'" << name << "'";
}

TEST(CommandTable, FourCommandsRunNowAndTheRestAsTasks) {
  std::set<std::string_view> now;
  for (const auto& c : commands())
    if (c.run == Run::Now) now.insert(c.name);
  EXPECT_EQ(now, (std::set<std::string_view>{"customer_display_screens", "start_oauth_server", "get_device_info",
                                              "list_serial_ports"}));
}

}  // namespace
