#pragma once
// The client of the back end's sync REST interface: one HTTP client with the engine's
// time-outs, the bearer header, and the mapping of failures and error bodies onto SyncError.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/error.hpp"
#include "kavdron_sync_core/types.hpp"
#include "platform/http/client.hpp"
#include "platform/json/reader.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_sync_core::api {

struct ApiOptions {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{60000};
};

using Query = std::vector<std::pair<std::string, std::string>>;

// (code, message) of an error body {"error": {"code": ..., "message": ...}}; nothing when
// the body is no JSON object with an "error" member.
std::optional<std::pair<std::string, std::string>> parse_error_body(std::string_view body);

// `text` as one path segment: every byte but the unreserved ones percent-encoded, and a
// segment of dots alone encoded too, so no identifier can change the request's path.
std::string path_segment(std::string_view text);

class Api {
 public:
  explicit Api(std::string base_url, ApiOptions options = {});
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // The configured base without its trailing "/".
  const std::string& base_url() const { return base_; }

  // "{base}/v1/shops/{shop}/sync/{endpoint}" and the query form-encoded in order.
  std::string url(std::string_view shop, std::string_view endpoint, const Query& query) const;

  // The request procedure of every endpoint: the 2xx body decoded strictly as T.
  template <class T>
  platform::rt::Task<SyncResult<T>> send(platform::http::Method method, std::string shop, std::string endpoint,
                                         Query query, std::optional<nlohmann::json> body, std::string token) const {
    auto exchange = raw(method, std::move(shop), std::move(endpoint), std::move(query), std::move(body),
                        std::move(token));
    auto text = co_await std::move(exchange);
    if (!text) co_return platform::err(std::move(text).error());
    auto decoded = platform::json::from_str<T>(*text);
    if (!decoded) co_return platform::err(SyncError::decode(std::move(decoded).error()));
    co_return std::move(decoded).value();
  }

  platform::rt::Task<SyncResult<types::InfoResponse>> info(std::string token, std::string shop) const;
  // One page of a table's first download; an empty cursor asks for its first page.
  platform::rt::Task<SyncResult<types::TablePage>> table(std::string token, std::string shop, std::string table,
                                                         std::string cursor) const;
  // One page of the change log; `query` holds "limit" and "from_lsn" or "after_id".
  platform::rt::Task<SyncResult<types::DeltaPage>> delta(std::string token, std::string shop, Query query) const;
  // One outbox batch; `body` is sent as compact JSON with its keys in ascending order.
  platform::rt::Task<SyncResult<types::PushResponse>> push(std::string token, std::string shop,
                                                           nlohmann::json body) const;

 private:
  // The 2xx body as text, or the request's error.
  platform::rt::Task<SyncResult<std::string>> raw(platform::http::Method method, std::string shop,
                                                  std::string endpoint, Query query,
                                                  std::optional<nlohmann::json> body, std::string token) const;

  std::string base_;
  std::unique_ptr<platform::http::Client> client_;
};

}  // namespace kavdron_sync_core::api
