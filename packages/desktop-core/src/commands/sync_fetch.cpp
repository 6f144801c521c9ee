/*
 * Fetches one page of JSON over HTTP and sorts failures into FetchError codes. fetch_page sends
 * the request; an HTTP error status goes to error_answer, which looks for a code and message in
 * the body through the two Decode specialisations. Transport and parse failures are built in place
 * with status 0. to_text turns a FetchError into JSON text.
 */
#include "kavdron_desktop_core/commands/sync_fetch.hpp"

#include "platform/core/text.hpp"
#include "platform/http/body.hpp"
#include "platform/http/reason.hpp"
#include "platform/json/reader.hpp"

namespace kavdron_desktop_core::commands::sync_fetch {

namespace {

struct ApiErrorDetail {
  std::optional<std::string> code;
  std::optional<std::string> message;
};
struct ApiErrorBody {
  std::optional<ApiErrorDetail> error;
};

}  // namespace
}  // namespace kavdron_desktop_core::commands::sync_fetch

namespace sf = kavdron_desktop_core::commands::sync_fetch;

// A template can only be specialised in a namespace that encloses it, so the command's namespaces
// are closed before this and reopened after.
template <>
struct platform::json::Decode<sf::ApiErrorDetail> {
  static platform::Result<sf::ApiErrorDetail, std::string> read(const platform::json::Value& v) {
    platform::json::RecordReader r(v, "ApiErrorDetail", {"code", "message"});
    sf::ApiErrorDetail d;
    r.optional("code", d.code);
    r.optional("message", d.message);
    return r.finish(std::move(d));
  }
};

template <>
struct platform::json::Decode<sf::ApiErrorBody> {
  static platform::Result<sf::ApiErrorBody, std::string> read(const platform::json::Value& v) {
    platform::json::RecordReader r(v, "ApiErrorBody", {"error"});
    sf::ApiErrorBody b;
    r.optional("error", b.error);
    return r.finish(std::move(b));
  }
};

namespace kavdron_desktop_core::commands::sync_fetch {

std::string to_text(const FetchError& e) {
  // The ordered type keeps insertion order, so the text runs code, message, status.
  nlohmann::ordered_json j;
  j["code"] = e.code;
  j["message"] = e.message;
  j["status"] = e.status;
  // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler would
  // throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FetchError error_answer(int status, std::string_view body) {
  // The raw body is the first choice of message, so a plain-text error page still says something.
  // An empty body falls back to the status's reason phrase, then to a fixed text.
  FetchError e{"unknown_error", platform::text::lossy_utf8(body), static_cast<std::uint16_t>(status)};
  if (e.message.empty()) e.message = std::string(platform::http::reason_phrase(status));
  if (e.message.empty()) e.message = "Request failed";
  // Each field overrides on its own: {"error":{"message":"no"}} gives the message "no" and leaves
  // the code at "unknown_error".
  if (auto parsed = platform::json::from_str<ApiErrorBody>(platform::text::lossy_utf8(body)); parsed && parsed->error) {
    if (parsed->error->code) e.code = *parsed->error->code;
    if (parsed->error->message) e.message = *parsed->error->message;
  }
  return e;
}

const platform::http::Client& http_client() {
  // Made once, on first use, and kept to the end: no exit-time teardown races the runtime.
  static const platform::http::Client* client = new platform::http::Client();
  return *client;
}

platform::rt::Task<platform::Result<nlohmann::json, FetchError>> fetch_page(const platform::http::Client& client,
                                                                            std::string url,
                                                                            std::optional<std::string> token) {
  platform::http::Headers headers;
  // An empty token counts as none, so no bare "Bearer " header goes out.
  if (token && !token->empty()) headers.add("Authorization", "Bearer " + *token, /*sensitive=*/true);
  auto res = co_await client.get(std::move(url), std::move(headers));
  if (!res) {
    const auto& e = res.error();
    if (e.status == 0) co_return platform::err(FetchError{"transport_error", e.text, 0});
    // The head arrived and the body broke off.
    if (e.status >= 200 && e.status <= 299) co_return platform::err(FetchError{"parse_error", e.text, 0});
    // The body did not arrive whole, so an empty one is passed and the message comes from the
    // status alone.
    co_return platform::err(error_answer(e.status, ""));
  }
  if (!res->success()) co_return platform::err(error_answer(res->status(), res->body));
  auto value = platform::http::json_body(res->body);
  if (!value) co_return platform::err(FetchError{"parse_error", value.error().text, 0});
  co_return std::move(value).value();
}

}  // namespace kavdron_desktop_core::commands::sync_fetch
