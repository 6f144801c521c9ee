#include "app/src/lib/command_table.hpp"

#include <array>
#include <cstring>

#include "app/src/commands/customer_display.hpp"
#include "app/src/commands/device_info.hpp"
#include "app/src/commands/hydrate_catalog.hpp"
#include "app/src/lib/unbuilt.hpp"
#include "kavdron_desktop_core/commands/network.hpp"
#include "kavdron_desktop_core/commands/oauth.hpp"
#include "kavdron_desktop_core/commands/sync_fetch.hpp"
#include "kavdron_desktop_core/commands/userlocation.hpp"
#include "kavdron_sync_host/invoke.hpp"

namespace app_lib::dispatch {

namespace {

constexpr Command now(std::string_view name, NowBody body) { return Command{name, Run::Now, body, nullptr}; }
constexpr Command task(std::string_view name, TaskBody body) { return Command{name, Run::Task, nullptr, body}; }

// One entry per command. To wire a body, replace its unbuilt stub.
constexpr Command kTable[] = {
    // local database and catalogue
    task("db_use_user", &kavdron_sync_host::commands::invoke::db_use_user),
    task("query_local", &kavdron_sync_host::commands::invoke::query_local),
    task("execute_local", &kavdron_sync_host::commands::invoke::execute_local),
    task("execute_local_transaction", &kavdron_sync_host::commands::invoke::execute_local_transaction),
    task("hydrate_catalog", &app_lib::commands::hydrate_catalog::invoke),
    // sync
    task("sync_configure", &unbuilt::task),
    task("sync_set_auth", &unbuilt::task),
    task("sync_activate", &unbuilt::task),
    task("sync_deactivate", &unbuilt::task),
    task("sync_status", &unbuilt::task),
    task("sync_ingest", &unbuilt::task),
    task("sync_catch_up", &unbuilt::task),
    task("sync_resync", &unbuilt::task),
    task("sync_kick", &unbuilt::task),
    task("sync_list_conflicts", &unbuilt::task),
    task("sync_resolve_conflict", &unbuilt::task),
    // media cache
    task("resolve_media", &unbuilt::task),
    task("resolve_media_many", &unbuilt::task),
    task("preload_media", &unbuilt::task),
    task("get_cache_usage", &unbuilt::task),
    task("get_cache_health", &unbuilt::task),
    task("get_cache_limits", &unbuilt::task),
    task("update_cache_limits", &unbuilt::task),
    task("clear_image_cache", &unbuilt::task),
    task("clear_video_cache", &unbuilt::task),
    task("clear_cache", &unbuilt::task),
    task("cleanup_cache", &unbuilt::task),
    task("verify_cache_integrity", &unbuilt::task),
    // printing
    task("list_printers", &unbuilt::task),
    task("printer_find_network", &unbuilt::task),
    task("printer_find_ble", &unbuilt::task),
    task("printer_check_network", &unbuilt::task),
    task("printer_print", &unbuilt::task),
    task("printer_load_image", &unbuilt::task),
    task("html_to_pdf", &unbuilt::task),
    // customer displays
    now("customer_display_screens", &commands::customer_display::customer_display_screens),
    task("customer_display_sync", &unbuilt::task),
    now("list_serial_ports", &unbuilt::now),
    task("write_pole_display", &unbuilt::task),
    task("test_pole_display", &unbuilt::task),
    // desktop services
    now("start_oauth_server", &kavdron_desktop_core::commands::oauth::start_oauth_server),
    now("get_device_info", &commands::device_info::get_device_info),
    task("test_download_speed", &kavdron_desktop_core::commands::network::test_download_speed),
    task("reverse_geocode", &kavdron_desktop_core::commands::userlocation::reverse_geocode),
    task("sync_fetch_page", &kavdron_desktop_core::commands::sync_fetch::sync_fetch_page),
};

constexpr std::size_t kCount = std::size(kTable);
constexpr std::size_t kMinLen = 9;
constexpr std::size_t kMaxLen = 25;

constexpr bool well_formed() {
  if (kCount != 45) return false;
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto& c = kTable[i];
    if (c.name.size() < kMinLen || c.name.size() > kMaxLen) return false;
    for (char ch : c.name)
      if (!((ch >= 'a' && ch <= 'z') || ch == '_')) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kTable[j].name == c.name) return false;
  }
  return true;
}
static_assert(well_formed(), "45 distinct lower-case names of 9 to 25 characters");

// Table positions grouped by name length: a lookup compares only names of its own length.
struct ByLength {
  std::array<std::uint8_t, kMaxLen + 2> start{};
  std::array<std::uint8_t, kCount> order{};
};

constexpr ByLength group_by_length() {
  ByLength g;
  std::array<std::uint8_t, kMaxLen + 2> count{};
  for (const auto& c : kTable) ++count[c.name.size()];
  std::uint8_t at = 0;
  for (std::size_t len = 0; len <= kMaxLen + 1; ++len) {
    g.start[len] = at;
    if (len <= kMaxLen) at = static_cast<std::uint8_t>(at + count[len]);
  }
  std::array<std::uint8_t, kMaxLen + 2> fill = g.start;
  for (std::size_t i = 0; i < kCount; ++i) g.order[fill[kTable[i].name.size()]++] = static_cast<std::uint8_t>(i);
  return g;
}

constexpr ByLength kByLength = group_by_length();

}  // namespace

const Command* find(std::string_view name) {
  const std::size_t len = name.size();
  if (len < kMinLen || len > kMaxLen) return nullptr;
  for (std::size_t i = kByLength.start[len]; i < kByLength.start[len + 1]; ++i) {
    const Command& c = kTable[kByLength.order[i]];
    if (std::memcmp(c.name.data(), name.data(), len) == 0) return &c;
  }
  return nullptr;
}

std::span<const Command> commands() { return kTable; }

}  // namespace app_lib::dispatch
