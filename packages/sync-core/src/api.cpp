/*
 * Builds the per-shop sync requests, sends them and turns each failure into a `SyncError`. `info`,
 * `table`, `delta` and `push` choose only the HTTP method, endpoint, query and body, and hand
 * these to `send` with the response type they expect. `raw` carries out a request: it forms the
 * URL, adds the bearer token, waits for the answer and returns the body text on success. Otherwise
 * it reports a transport error, or an HTTP error with a code and message taken from the JSON error
 * body where there is one.
 */
#include "kavdron_sync_core/api.hpp"

#include <fmt/format.h>

#include "platform/core/text.hpp"
#include "platform/http/reason.hpp"
#include "platform/http/url.hpp"
#include "platform/json/value.hpp"

namespace kavdron_sync_core::api {

// Nullopt means that there is no "error" member to read, which lets `raw` fall back to the reason
// phrase of the status. An "error" that is not an object, as in {"error":"boom"}, still counts as
// found and gives "unknown_error" with an empty message.
std::optional<std::pair<std::string, std::string>> parse_error_body(std::string_view body) {
  auto doc = platform::json::parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const platform::json::Value* error = doc->find("error");
  if (!error) return std::nullopt;
  std::pair<std::string, std::string> out{"unknown_error", ""};
  if (error->is_object()) {
    // Code and message are read independently, so {"code":7,"message":"no"} keeps "unknown_error"
    // as the code and still takes "no" as the message.
    if (const auto* code = error->find("code"); code && code->is_string()) out.first = code->as_string();
    if (const auto* message = error->find("message"); message && message->is_string()) {
      out.second = message->as_string();
    }
  }
  return out;
}

std::string path_segment(std::string_view text) {
  // "." and ".." would be resolved away by the client as dot segments.
  if (!text.empty() && text.find_first_not_of('.') == std::string_view::npos) {
    // Each dot is written out by hand, so ".." becomes "%2E%2E". A mixed name such as "a..b" goes
    // through the ordinary encoder below.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) out += "%2E";
    return out;
  }
  return platform::http::percent_encode(text);
}

namespace {
// `url` puts its own slash after the base, so one left here would give a double slash in the path.
std::string trim_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

platform::http::Options client_options(const ApiOptions& o) {
  platform::http::Options h;
  h.connect_timeout = o.connect_timeout;
  h.total_timeout = o.total_timeout;
  return h;
}
}  // namespace

Api::Api(std::string base_url, ApiOptions options)
    : base_(trim_slashes(std::move(base_url))), client_(std::make_unique<platform::http::Client>(client_options(options))) {}

// Only the shop and the query are encoded. The endpoint goes in as it is, so it must already be
// fit for a path. Shop "a", endpoint "table" and the pairs name=x, limit=5 give
// "/v1/shops/a/sync/table?name=x&limit=5" after the base.
std::string Api::url(std::string_view shop, std::string_view endpoint, const Query& query) const {
  std::string out = fmt::format("{}/v1/shops/{}/sync/{}", base_, path_segment(shop), endpoint);
  char sep = '?';
  for (const auto& [k, v] : query) {
    out += sep;
    out += platform::http::percent_encode(k);
    out += '=';
    out += platform::http::percent_encode(v);
    sep = '&';
  }
  return out;
}

// The parameters are taken by value because a coroutine can outlive its caller's arguments;
// references could dangle once it suspends. The `Api` itself is reached through `this` and must
// still exist when the body runs.
platform::rt::Task<SyncResult<std::string>> Api::raw(platform::http::Method method, std::string shop,
                                                     std::string endpoint, Query query,
                                                     std::optional<nlohmann::json> body, std::string token) const {
  platform::http::Request req;
  req.method = method;
  req.url = url(shop, endpoint, query);
  req.headers.add("Authorization", "Bearer " + token, /*sensitive=*/true);
  if (body) {
    // With the `replace` handler, invalid UTF-8 in a string is sent as the replacement character;
    // the default handler would throw here.
    req.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    req.content_type = "application/json";
  }
  auto sent = client_->send(std::move(req));
  auto res = co_await std::move(sent);
  if (!res) co_return platform::err(SyncError::transport(res.error().text));
  auto status = res->status();
  if (res->success()) co_return std::move(res->body);
  // Only a failed response is converted to valid UTF-8; a successful body was returned above with
  // its bytes untouched.
  auto text = platform::text::lossy_utf8(res->body);
  auto code = static_cast<std::uint16_t>(status);
  if (auto parsed = parse_error_body(text)) {
    co_return platform::err(SyncError::http(code, std::move(parsed->first), std::move(parsed->second)));
  }
  // Reached when the body held no JSON error: a 502 with an HTML page is reported as 502,
  // "unknown_error" and the reason phrase for 502.
  co_return platform::err(SyncError::http(code, "unknown_error", std::string(platform::http::reason_phrase(status))));
}

platform::rt::Task<SyncResult<types::InfoResponse>> Api::info(std::string token, std::string shop) const {
  return send<types::InfoResponse>(platform::http::Method::Get, std::move(shop), "info", {}, std::nullopt,
                                   std::move(token));
}

platform::rt::Task<SyncResult<types::TablePage>> Api::table(std::string token, std::string shop, std::string table,
                                                            std::string cursor) const {
  Query q{{"name", std::move(table)}, {"limit", "1000"}};
  // The first page is asked for with an empty cursor, and the parameter is then left out instead
  // of being sent empty.
  if (!cursor.empty()) q.emplace_back("cursor", std::move(cursor));
  return send<types::TablePage>(platform::http::Method::Get, std::move(shop), "table", std::move(q), std::nullopt,
                                std::move(token));
}

platform::rt::Task<SyncResult<types::DeltaPage>> Api::delta(std::string token, std::string shop, Query query) const {
  return send<types::DeltaPage>(platform::http::Method::Get, std::move(shop), "delta", std::move(query), std::nullopt,
                                std::move(token));
}

platform::rt::Task<SyncResult<types::PushResponse>> Api::push(std::string token, std::string shop,
                                                              nlohmann::json body) const {
  return send<types::PushResponse>(platform::http::Method::Post, std::move(shop), "push", {}, std::move(body),
                                   std::move(token));
}

}  // namespace kavdron_sync_core::api
