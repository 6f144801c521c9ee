/*
 * Holds the commands a page can call as a constant table and finds a row by its name. The rows are
 * built at compile time by row<>, which ties each name to a command body and its argument names.
 * Compile-time checks then confirm the names, and a second table groups the row positions by name
 * length. find() uses that index to compare a request's name only with rows of equal length, and
 * the dispatcher runs the row it returns. The tables are constant, so lookups from several threads
 * need no lock.
 */
#include "app/src/lib/command_table.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/commands/customer_display.hpp"
#include "app/src/commands/desktop_services.hpp"
#include "app/src/commands/device_info.hpp"
#include "app/src/commands/hydrate_catalog.hpp"
#include "app/src/commands/local_db.hpp"
#include "app/src/commands/media.hpp"
#include "app/src/commands/printer.hpp"
#include "app/src/commands/sync.hpp"
#include "app/src/commands/pole_display.hpp"
#include "app/src/lib/row.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/json/value.hpp"

namespace app_lib::dispatch {

namespace {

namespace cmd = app_lib::commands;


// Argument types of the commands not built yet; a built body names its own.
using HostState = std::shared_ptr<kavdron_sync_host::Host>;
using Text = std::string;
using OptText = std::optional<std::string>;
using Record = platform::json::Value;  // read by its own reader when its body comes
using List = std::vector<platform::json::Value>;

// One row per command: name, run, the arguments in reading order, body.
constexpr Command kTable[] = {
    // local database and catalogue
    row<&cmd::local_db::db_use_user>("db_use_user", Run::Task, {"host", "userId"}),
    row<&cmd::local_db::query_local, &cmd::local_db::query_local_here>("query_local", Run::Task,
                                                                        {"host", "sql", "params"}),
    row<&cmd::local_db::execute_local, &cmd::local_db::execute_local_here>("execute_local", Run::Task,
                                                                            {"host", "sql", "params"}),
    row<&cmd::local_db::execute_local_transaction, &cmd::local_db::execute_local_transaction_here>(
        "execute_local_transaction", Run::Task, {"host", "ops"}),
    row<&cmd::hydrate_catalog::hydrate_catalog>("hydrate_catalog", Run::Task, {"host"}),
    // sync
    row<&cmd::sync::sync_configure>("sync_configure", Run::Task, {"host", "config"}),
    row<&cmd::sync::sync_set_auth>("sync_set_auth", Run::Task, {"host", "accessToken", "expiresAt"}),
    row<&cmd::sync::sync_activate>("sync_activate", Run::Task, {"host", "shopId"}),
    row<&cmd::sync::sync_deactivate>("sync_deactivate", Run::Task, {"host"}),
    row<&cmd::sync::sync_status>("sync_status", Run::Task, {"host", "shopId"}),
    row<&cmd::sync::sync_ingest>("sync_ingest", Run::Task, {"host", "shopId", "events"}),
    row<&cmd::sync::sync_catch_up>("sync_catch_up", Run::Task, {"host", "shopId"}),
    row<&cmd::sync::sync_resync>("sync_resync", Run::Task, {"host", "shopId"}),
    row<&cmd::sync::sync_kick>("sync_kick", Run::Task, {"host", "shopId"}),
    row<&cmd::sync::sync_list_conflicts>("sync_list_conflicts", Run::Task, {"host", "shopId"}),
    row<&cmd::sync::sync_resolve_conflict>("sync_resolve_conflict", Run::Task, {"host", "shopId", "id", "keepMine"}),
    // media cache
    row<&cmd::media::resolve_media>("resolve_media", Run::Task, {"req", "state"}),
    row<&cmd::media::resolve_media_many>("resolve_media_many", Run::Task, {"requests", "state"}),
    row<&cmd::media::preload_media>("preload_media", Run::Task, {"requests", "state"}),
    row<&cmd::media::get_cache_usage>("get_cache_usage", Run::Task, {"state"}),
    row<&cmd::media::get_cache_health>("get_cache_health", Run::Task, {"state"}),
    row<&cmd::media::get_cache_limits>("get_cache_limits", Run::Task, {"state"}),
    row<&cmd::media::update_cache_limits>("update_cache_limits", Run::Task, {"limits", "state"}),
    row<&cmd::media::clear_image_cache>("clear_image_cache", Run::Task, {"state"}),
    row<&cmd::media::clear_video_cache>("clear_video_cache", Run::Task, {"state"}),
    row<&cmd::media::clear_cache>("clear_cache", Run::Task, {"state"}),
    row<&cmd::media::cleanup_cache>("cleanup_cache", Run::Task, {"state"}),
    row<&cmd::media::verify_cache_integrity>("verify_cache_integrity", Run::Task, {"state"}),
    // printing
    row<&cmd::printer::list_printers>("list_printers", Run::Task, {}),
    row<&cmd::printer::printer_find_network>("printer_find_network", Run::Task, {}),
    row<&cmd::printer::printer_find_ble>("printer_find_ble", Run::Task, {"bluetooth"}),
    row<&cmd::printer::printer_check_network>("printer_check_network", Run::Task, {"address"}),
    row<&cmd::printer::printer_print>("printer_print", Run::Task, {"bluetooth", "target", "doc"}),
    row<&cmd::printer::printer_load_image>("printer_load_image", Run::Task, {"url"}),
    row<&cmd::printer::html_to_pdf>("html_to_pdf", Run::Task, {"settings", "html"}),
    // customer displays
    row<&cmd::customer_display::customer_display_screens>("customer_display_screens", Run::Now, {}),
    row<&cmd::customer_display::customer_display_sync>("customer_display_sync", Run::Task, {"enabled", "screen"}),
    row<&cmd::pole_display::list_serial_ports>("list_serial_ports", Run::Now, {}),
    row<&cmd::pole_display::write_pole_display>("write_pole_display", Run::Task, {"profile", "lines"}),
    row<&cmd::pole_display::test_pole_display>("test_pole_display", Run::Task, {"profile"}),
    // desktop services
    row<&cmd::desktop_services::start_oauth_server>("start_oauth_server", Run::Now, {"settings"}),
    row<&cmd::device_info::get_device_info>("get_device_info", Run::Now, {}),
    row<&cmd::desktop_services::test_download_speed>("test_download_speed", Run::Task, {"settings"}),
    row<&cmd::desktop_services::reverse_geocode>("reverse_geocode", Run::Task, {"settings", "lat", "lng"}),
    row<&cmd::desktop_services::sync_fetch_page>("sync_fetch_page", Run::Task, {"url", "token"}),
};

// Taken from the table itself, so adding a row also resizes the index.
constexpr std::size_t kCount = std::size(kTable);
// The running offset in group_by_length ends at kCount itself, so 255 rows is the largest table
// whose end offset fits a std::uint8_t; at 256 it would wrap to 0.
static_assert(kCount <= 255, "table positions are kept in bytes");
// The shortest and longest names in the table: sync_kick has 9 characters and
// execute_local_transaction has 25. A new name outside this range needs a bound changed here,
// together with the text of the assertion below.
constexpr std::size_t kMinLen = 9;
constexpr std::size_t kMaxLen = 25;

// Length is checked because group_by_length uses it as an array index.
constexpr bool well_formed() {
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto& c = kTable[i];
    if (c.name.size() < kMinLen || c.name.size() > kMaxLen) return false;
    // Digits, capitals and hyphens are refused, so a name such as sync_status2 would stop the
    // build.
    for (char ch : c.name)
      if (!((ch >= 'a' && ch <= 'z') || ch == '_')) return false;
    // Looking only at earlier rows is enough to meet each pair once. With two equal names the
    // later row could not be reached, since find() returns the first match.
    for (std::size_t j = 0; j < i; ++j)
      if (kTable[j].name == c.name) return false;
  }
  return true;
}
static_assert(well_formed(), "distinct lower-case names of 9 to 25 characters");

// Table positions grouped by name length: a lookup compares only names of its own length.
struct ByLength {
  // The group for a length begins at start[len] and ends before start[len + 1]. The longest
  // length, 25, therefore reads entry 26, which is why there are kMaxLen + 2 entries.
  std::array<std::uint8_t, kMaxLen + 2> start{};
  // Positions in kTable, shortest names first; rows of equal length keep their table order.
  std::array<std::uint8_t, kCount> order{};
};

// A counting sort: count the names of each length, turn the counts into offsets, then put each row
// position at its group's next free offset. sync_kick is the only name of 9 characters, so
// start[9] is 0, start[10] is 1, and order[0] holds 13, its position in kTable.
constexpr ByLength group_by_length() {
  ByLength g;
  std::array<std::uint8_t, kMaxLen + 2> count{};
  for (const auto& c : kTable) ++count[c.name.size()];
  std::uint8_t at = 0;
  // Runs one step past the longest length to write the end offset of the last group; that step has
  // no names to add.
  for (std::size_t len = 0; len <= kMaxLen + 1; ++len) {
    g.start[len] = at;
    if (len <= kMaxLen) at = static_cast<std::uint8_t>(at + count[len]);
  }
  // The placing loop advances these offsets, so it works on a copy and leaves g.start at the group
  // beginnings.
  std::array<std::uint8_t, kMaxLen + 2> fill = g.start;
  for (std::size_t i = 0; i < kCount; ++i) g.order[fill[kTable[i].name.size()]++] = static_cast<std::uint8_t>(i);
  return g;
}

// Being constexpr, the index is ready before any code runs, whatever the order of static
// initialisation.
constexpr ByLength kByLength = group_by_length();

}  // namespace

const Command* find(std::string_view name) {
  const std::size_t len = name.size();
  // Also guards the array reads below: a name of 40 characters would otherwise index start past
  // its end.
  if (len < kMinLen || len > kMaxLen) return nullptr;
  // A length no command has gives an empty range: there is no name of 10 characters, so start[10]
  // and start[11] are both 1 and nothing is compared.
  for (std::size_t i = kByLength.start[len]; i < kByLength.start[len + 1]; ++i) {
    const Command& c = kTable[kByLength.order[i]];
    // Both names have exactly len characters here, so memcmp stays in bounds and neither needs a
    // terminating null.
    if (std::memcmp(c.name.data(), name.data(), len) == 0) return &c;
  }
  return nullptr;
}

// The span views the static table, so it stays valid for the whole run.
std::span<const Command> commands() { return kTable; }

}  // namespace app_lib::dispatch
