#include "app/src/lib/unbuilt.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/json/value.hpp"

namespace app_lib::unbuilt {

namespace {

using platform::json::Value;

// Records are only required here; their own readers come with their bodies.
enum class Kind { Text, TextList, Bool, Number, U64, Object, List, Record, OptText, OptU64 };

struct Param {
  std::string_view key;
  Kind kind;
};

struct Params {
  std::string_view command;
  std::initializer_list<Param> params;
};

// The page's arguments of each command, in reading order (shared state excluded).
const Params kParams[] = {
    {"db_use_user", {{"userId", Kind::Text}}},
    {"query_local", {{"sql", Kind::Text}, {"params", Kind::Object}}},
    {"execute_local", {{"sql", Kind::Text}, {"params", Kind::Object}}},
    {"execute_local_transaction", {{"ops", Kind::List}}},
    {"sync_configure", {{"config", Kind::Record}}},
    {"sync_set_auth", {{"accessToken", Kind::OptText}, {"expiresAt", Kind::OptU64}}},
    {"sync_activate", {{"shopId", Kind::Text}}},
    {"sync_status", {{"shopId", Kind::Text}}},
    {"sync_ingest", {{"shopId", Kind::Text}, {"events", Kind::List}}},
    {"sync_catch_up", {{"shopId", Kind::Text}}},
    {"sync_resync", {{"shopId", Kind::Text}}},
    {"sync_kick", {{"shopId", Kind::Text}}},
    {"sync_list_conflicts", {{"shopId", Kind::Text}}},
    {"sync_resolve_conflict", {{"shopId", Kind::Text}, {"id", Kind::Record}, {"keepMine", Kind::Bool}}},
    {"resolve_media", {{"req", Kind::Record}}},
    {"resolve_media_many", {{"requests", Kind::List}}},
    {"preload_media", {{"requests", Kind::List}}},
    {"update_cache_limits", {{"limits", Kind::Record}}},
    {"printer_check_network", {{"address", Kind::Text}}},
    {"printer_print", {{"target", Kind::Record}, {"doc", Kind::Text}}},
    {"printer_load_image", {{"url", Kind::Text}}},
    {"html_to_pdf", {{"html", Kind::Text}}},
    {"customer_display_sync", {{"enabled", Kind::Bool}, {"screen", Kind::OptText}}},
    {"write_pole_display", {{"profile", Kind::Record}, {"lines", Kind::TextList}}},
    {"test_pole_display", {{"profile", Kind::Record}}},
    {"reverse_geocode", {{"lat", Kind::Number}, {"lng", Kind::Number}}},
    {"sync_fetch_page", {{"url", Kind::Text}, {"token", Kind::OptText}}},
};

template <class T>
std::string check(const platform::shell::Args& args, std::string_view key) {
  auto r = args.get<T>(key);
  return r ? std::string() : std::move(r).error();
}

template <class T>
std::string check_optional(const platform::shell::Args& args, std::string_view key) {
  auto r = args.optional<T>(key);
  return r ? std::string() : std::move(r).error();
}

std::string check(const platform::shell::Args& args, const Param& p) {
  switch (p.kind) {
    case Kind::Text: return check<std::string>(args, p.key);
    case Kind::TextList: return check<std::vector<std::string>>(args, p.key);
    case Kind::Bool: return check<bool>(args, p.key);
    case Kind::Number: return check<double>(args, p.key);
    case Kind::U64: return check<std::uint64_t>(args, p.key);
    case Kind::Object: return check<std::map<std::string, Value>>(args, p.key);
    case Kind::List: return check<std::vector<Value>>(args, p.key);
    case Kind::Record: return check<Value>(args, p.key);
    case Kind::OptText: return check_optional<std::string>(args, p.key);
    case Kind::OptU64: return check_optional<std::uint64_t>(args, p.key);
  }
  return {};
}

platform::shell::CommandResult answer(platform::shell::Invoke& inv) {
  for (const auto& entry : kParams) {
    if (entry.command != inv.command) continue;
    for (const auto& p : entry.params)
      if (auto e = check(inv.args, p); !e.empty()) return platform::shell::fail(e);
    break;
  }
  return platform::shell::fail(fmt::format("{} is not available in this build", inv.command));
}

}  // namespace

platform::shell::CommandResult now(platform::shell::Invoke& inv) { return answer(inv); }

platform::rt::Task<platform::shell::CommandResult> task(platform::shell::Invoke& inv) { co_return answer(inv); }

}  // namespace app_lib::unbuilt
