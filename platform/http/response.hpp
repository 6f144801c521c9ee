#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/headers.hpp"

namespace platform::http {

// The status line and headers of the final response (after redirects).
struct Head {
  int status = 0;
  Headers headers;
  // The announced body length, when the response gave one.
  std::optional<std::uint64_t> content_length;
  // Where the answer came from, after redirects.
  std::string url;

  bool success() const { return status >= 200 && status <= 299; }
};

struct Response {
  Head head;
  std::string body;

  int status() const { return head.status; }
  const Headers& headers() const { return head.headers; }
  bool success() const { return head.success(); }
};

}  // namespace platform::http
