/*
 * Answers commands that have no working body here, after checking their shared state and arguments
 * in a defined order. A table gives each command's argument keys, their kinds and the place of its
 * shared state, and both entry points feed the invocation to one lookup over that table. The
 * values read are thrown away. Every path ends in a failure, never in a result.
 */
#include "app/src/lib/unbuilt.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kavdron_sync_host/lib.hpp"
#include "platform/json/value.hpp"

namespace app_lib::unbuilt {

namespace {

using platform::json::Value;

// Records are only required here; their own readers come with their bodies.
enum class Kind { Text, TextList, Bool, Number, U64, I64, Object, List, Record, OptText, OptU64 };

// Where a command's shared state stands among its arguments.
enum class Shared { None, HostFirst, MediaStoreLast };

struct Param {
  std::string_view key;
  Kind kind;
};

struct Params {
  std::string_view command;
  Shared shared;
  // The list only refers to its array. That array lives as long as kParams because the rows are
  // brace-initialised there; a Params built from a list made elsewhere could outlive it.
  std::initializer_list<Param> params;
};

constexpr Shared kNone = Shared::None;
constexpr Shared kHost = Shared::HostFirst;
constexpr Shared kMedia = Shared::MediaStoreLast;

// The arguments of each command, in reading order.
const Params kParams[] = {
    {"db_use_user", kHost, {{"userId", Kind::Text}}},
    {"query_local", kHost, {{"sql", Kind::Text}, {"params", Kind::Object}}},
    {"execute_local", kHost, {{"sql", Kind::Text}, {"params", Kind::Object}}},
    {"execute_local_transaction", kHost, {{"ops", Kind::List}}},
    {"sync_configure", kHost, {{"config", Kind::Record}}},
    {"sync_set_auth", kHost, {{"accessToken", Kind::OptText}, {"expiresAt", Kind::OptU64}}},
    {"sync_activate", kHost, {{"shopId", Kind::Text}}},
    {"sync_deactivate", kHost, {}},
    {"sync_status", kHost, {{"shopId", Kind::Text}}},
    {"sync_ingest", kHost, {{"shopId", Kind::Text}, {"events", Kind::List}}},
    {"sync_catch_up", kHost, {{"shopId", Kind::Text}}},
    {"sync_resync", kHost, {{"shopId", Kind::Text}}},
    {"sync_kick", kHost, {{"shopId", Kind::Text}}},
    {"sync_list_conflicts", kHost, {{"shopId", Kind::Text}}},
    {"sync_resolve_conflict", kHost, {{"shopId", Kind::Text}, {"id", Kind::I64}, {"keepMine", Kind::Bool}}},
    {"resolve_media", kMedia, {{"req", Kind::Record}}},
    {"resolve_media_many", kMedia, {{"requests", Kind::List}}},
    {"preload_media", kMedia, {{"requests", Kind::List}}},
    {"get_cache_usage", kMedia, {}},
    {"get_cache_health", kMedia, {}},
    {"get_cache_limits", kMedia, {}},
    {"update_cache_limits", kMedia, {{"limits", Kind::Record}}},
    {"clear_image_cache", kMedia, {}},
    {"clear_video_cache", kMedia, {}},
    {"clear_cache", kMedia, {}},
    {"cleanup_cache", kMedia, {}},
    {"verify_cache_integrity", kMedia, {}},
    {"printer_check_network", kNone, {{"address", Kind::Text}}},
    {"printer_print", kNone, {{"target", Kind::Record}, {"doc", Kind::Text}}},
    {"printer_load_image", kNone, {{"url", Kind::Text}}},
    {"html_to_pdf", kNone, {{"html", Kind::Text}}},
    {"customer_display_sync", kNone, {{"enabled", Kind::Bool}, {"screen", Kind::OptText}}},
    {"write_pole_display", kNone, {{"profile", Kind::Record}, {"lines", Kind::TextList}}},
    {"test_pole_display", kNone, {{"profile", Kind::Record}}},
    {"reverse_geocode", kNone, {{"lat", Kind::Number}, {"lng", Kind::Number}}},
    {"sync_fetch_page", kNone, {{"url", Kind::Text}, {"token", Kind::OptText}}},
};

// An empty string means the argument was readable; otherwise it is the reader's own error text.
// The value itself is dropped.
template <class T>
std::string check(const platform::shell::Args& args, std::string_view key) {
  auto r = args.get<T>(key);
  return r ? std::string() : std::move(r).error();
}

// Same result convention as check(), but through args.optional, for the Opt kinds.
template <class T>
std::string check_optional(const platform::shell::Args& args, std::string_view key) {
  auto r = args.optional<T>(key);
  return r ? std::string() : std::move(r).error();
}

std::string check(const platform::shell::Args& args, const Param& p) {
  // There is no default case, so compilers that warn about unhandled enumerators can point out a
  // new Kind. A kind that reached the end would count as valid.
  switch (p.kind) {
    case Kind::Text: return check<std::string>(args, p.key);
    case Kind::TextList: return check<std::vector<std::string>>(args, p.key);
    case Kind::Bool: return check<bool>(args, p.key);
    case Kind::Number: return check<double>(args, p.key);
    case Kind::U64: return check<std::uint64_t>(args, p.key);
    case Kind::I64: return check<std::int64_t>(args, p.key);
    case Kind::Object: return check<std::map<std::string, Value>>(args, p.key);
    case Kind::List: return check<std::vector<Value>>(args, p.key);
    // Read as a bare Value, so no field of the record is checked here.
    case Kind::Record: return check<Value>(args, p.key);
    case Kind::OptText: return check_optional<std::string>(args, p.key);
    case Kind::OptU64: return check_optional<std::uint64_t>(args, p.key);
  }
  return {};
}

platform::shell::CommandResult answer(platform::shell::Invoke& inv) {
  for (const auto& entry : kParams) {
    if (entry.command != inv.command) continue;
    // The order of the checks decides which error the page sees. With no host registered,
    // sync_resolve_conflict fails on the host even if shopId is also missing; with a host, shopId,
    // id and keepMine are read in that order and the first failure is the answer.
    if (entry.shared == Shared::HostFirst)
      if (auto host = inv.state<kavdron_sync_host::Host>("host"); !host) return platform::shell::fail(host.error());
    for (const auto& p : entry.params)
      if (auto e = check(inv.args, p); !e.empty()) return platform::shell::fail(e);
    // The media cache is not in this build, so setup never registers a store.
    if (entry.shared == Shared::MediaStoreLast) return platform::shell::fail(inv.state_not_managed("state"));
    break;
  }
  // Reached after a row's checks have all passed, and also for a command with no row, whose
  // arguments are then not looked at.
  return platform::shell::fail(fmt::format("{} is not available in this build", inv.command));
}

}  // namespace

platform::shell::CommandResult now(platform::shell::Invoke& inv) { return answer(inv); }

// A coroutine keeps a reference parameter as a reference, so inv must stay alive until the task
// has finished.
platform::rt::Task<platform::shell::CommandResult> task(platform::shell::Invoke& inv) { co_return answer(inv); }

}  // namespace app_lib::unbuilt
