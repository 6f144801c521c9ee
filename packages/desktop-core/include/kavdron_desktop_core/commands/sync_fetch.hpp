#pragma once
// sync_fetch_page: one GET of a back-end JSON document through the native
// HTTP stack, with every failure reduced to a FetchError.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_desktop_core::commands::sync_fetch {

struct FetchError {
  std::string code;
  std::string message;
  std::uint16_t status = 0;  // the answer's HTTP status; 0 without a usable answer
};

// {"code":…,"message":…,"status":…}, compact, in that order.
std::string to_text(const FetchError& e);

// The error of an answer whose status is outside 200-299, from its body bytes.
FetchError error_answer(int status, std::string_view body);

// The one client all calls share, made on first use with default settings.
const platform::http::Client& http_client();

platform::rt::Task<platform::Result<nlohmann::json, FetchError>> fetch_page(const platform::http::Client& client,
                                                                            std::string url,
                                                                            std::optional<std::string> token);

}  // namespace kavdron_desktop_core::commands::sync_fetch
