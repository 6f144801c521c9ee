/*
 * Pins the dispatcher's command table to a second, hand-kept list and checks its name lookup. The
 * two lists are compared by position, so adding, removing or moving a command means changing both
 * in the same way. The lookup is then tested in both directions: names in the table must lead back
 * to their own rows, and near misses must lead nowhere.
 */
#include "app/src/lib/command_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using app_lib::dispatch::commands;
using app_lib::dispatch::find;
using app_lib::dispatch::Run;

struct Listed {
  std::string_view name;
  Run run;
  std::vector<std::string_view> args;  // in reading order; "host", "state" and "settings" are shared state
};

// The program's commands as the page calls them: the only copy of the list
// outside the table. A misspelt or missing row leaves its command "not found";
// a misnamed or misordered argument changes the page's error texts.
const Listed kProgramCommands[] = {
    {"db_use_user", Run::Task, {"host", "userId"}},
    {"query_local", Run::Task, {"host", "sql", "params"}},
    {"execute_local", Run::Task, {"host", "sql", "params"}},
    {"execute_local_transaction", Run::Task, {"host", "ops"}},
    {"hydrate_catalog", Run::Task, {"host"}},
    {"sync_configure", Run::Task, {"host", "config"}},
    {"sync_set_auth", Run::Task, {"host", "accessToken", "expiresAt"}},
    {"sync_activate", Run::Task, {"host", "shopId"}},
    {"sync_deactivate", Run::Task, {"host"}},
    {"sync_status", Run::Task, {"host", "shopId"}},
    {"sync_ingest", Run::Task, {"host", "shopId", "events"}},
    {"sync_catch_up", Run::Task, {"host", "shopId"}},
    {"sync_resync", Run::Task, {"host", "shopId"}},
    {"sync_kick", Run::Task, {"host", "shopId"}},
    {"sync_list_conflicts", Run::Task, {"host", "shopId"}},
    {"sync_resolve_conflict", Run::Task, {"host", "shopId", "id", "keepMine"}},
    {"resolve_media", Run::Task, {"req", "state"}},
    {"resolve_media_many", Run::Task, {"requests", "state"}},
    {"preload_media", Run::Task, {"requests", "state"}},
    {"get_cache_usage", Run::Task, {"state"}},
    {"get_cache_health", Run::Task, {"state"}},
    {"get_cache_limits", Run::Task, {"state"}},
    {"update_cache_limits", Run::Task, {"limits", "state"}},
    {"clear_image_cache", Run::Task, {"state"}},
    {"clear_video_cache", Run::Task, {"state"}},
    {"clear_cache", Run::Task, {"state"}},
    {"cleanup_cache", Run::Task, {"state"}},
    {"verify_cache_integrity", Run::Task, {"state"}},
    {"list_printers", Run::Task, {}},
    {"printer_find_network", Run::Task, {}},
    {"printer_find_ble", Run::Task, {"bluetooth"}},
    {"printer_check_network", Run::Task, {"address"}},
    {"printer_print", Run::Task, {"bluetooth", "target", "doc"}},
    {"printer_load_image", Run::Task, {"url"}},
    {"html_to_pdf", Run::Task, {"settings", "html"}},
    {"customer_display_screens", Run::Now, {}},
    {"customer_display_sync", Run::Task, {"enabled", "screen"}},
    {"list_serial_ports", Run::Now, {}},
    {"write_pole_display", Run::Task, {"profile", "lines"}},
    {"test_pole_display", Run::Task, {"profile"}},
    {"start_oauth_server", Run::Now, {"settings"}},
    {"get_device_info", Run::Now, {}},
    {"test_download_speed", Run::Task, {"settings"}},
    {"reverse_geocode", Run::Task, {"settings", "lat", "lng"}},
    {"sync_fetch_page", Run::Task, {"url", "token"}},
};

// Turns the enum into a word, so a mismatch reads as "now" against "task".
const char* run_name(Run r) { return r == Run::Now ? "now" : "task"; }

TEST(CommandTable, IsTheProgramsCommandListRowForRow) {
  const auto table = commands();
  // Fatal, because the loop indexes both lists with one counter and a longer table would read past
  // the end of kProgramCommands.
  ASSERT_EQ(table.size(), std::size(kProgramCommands));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    const auto& want = kProgramCommands[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(row.name, want.name);
    EXPECT_STREQ(run_name(row.run), run_name(want.run));
    // Order counts here: {"host", "sql", "params"} does not equal {"host", "params", "sql"}. The
    // two args() calls must refer to the same storage for the iterators to form a range.
    EXPECT_EQ(std::vector<std::string_view>(row.args().begin(), row.args().end()), want.args);
    // Exactly the body its run calls.
    EXPECT_EQ(row.now != nullptr, row.run == Run::Now);
    // With the check above, exactly one of the two pointers is set: a Now row has now and no task,
    // a Task row the reverse.
    EXPECT_EQ(row.task != nullptr, row.run == Run::Task);
  }
}

TEST(CommandTable, EveryNameFindsItsOwnEntry) {
  // An empty table would let the loop pass without checking anything.
  ASSERT_FALSE(commands().empty());
  for (const auto& c : commands()) {
    // A copy, so matching cannot rely on the table's own storage.
    std::string name(c.name);
    const auto* found = find(name);
    ASSERT_NE(found, nullptr) << name;
    // Compares addresses, not text. If two rows shared a name, find could return just one of them
    // and the other row would fail here.
    EXPECT_EQ(found, &c) << name;
  }
}

TEST(CommandTable, OnlyExactNamesMatch) {
  using namespace std::string_view_literals;
  // Near misses in case, length, spacing and separators, plus the empty name. The sv suffix keeps
  // the embedded NUL, making that name ten characters long; built from a plain char pointer it
  // would end at the NUL and equal the real sync_kick.
  const std::string_view misses[] = {
      "Sync_kick",        "sync_kick_",        "sync_kic",        "SYNC_KICK",          "sync kick",
      " sync_kick",       "sync_kick\0"sv,      "",                 "db_use_users",       "get_device_info ",
      "plugin:log|log",   "sync-kick",          "query_locaL",      "execute_local_transactions",
      "customer_display_screens_", "x",         "sync_fetch_pagE",
  };
  for (auto name : misses) EXPECT_EQ(find(name), nullptr) << "'" << name << "'";
}

}  // namespace
