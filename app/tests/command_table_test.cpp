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

TEST(CommandTable, HoldsThePagesCommandNames) {
  // The names the page calls; a misspelt entry would leave its command "not found".
  const std::set<std::string_view> expected = {
      "db_use_user", "query_local", "execute_local", "execute_local_transaction", "hydrate_catalog",
      "sync_configure", "sync_set_auth", "sync_activate", "sync_deactivate", "sync_status", "sync_ingest",
      "sync_catch_up", "sync_resync", "sync_kick", "sync_list_conflicts", "sync_resolve_conflict",
      "resolve_media", "resolve_media_many", "preload_media", "get_cache_usage", "get_cache_health",
      "get_cache_limits", "update_cache_limits", "clear_image_cache", "clear_video_cache", "clear_cache",
      "cleanup_cache", "verify_cache_integrity", "list_printers", "printer_find_network", "printer_find_ble",
      "printer_check_network", "printer_print", "printer_load_image", "html_to_pdf", "customer_display_screens",
      "customer_display_sync", "list_serial_ports", "write_pole_display", "test_pole_display",
      "start_oauth_server", "get_device_info", "test_download_speed", "reverse_geocode", "sync_fetch_page",
  };
  ASSERT_EQ(expected.size(), 45u);
  std::set<std::string_view> names;
  for (const auto& c : commands()) names.insert(c.name);
  EXPECT_EQ(names, expected);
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
