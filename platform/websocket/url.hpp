#pragma once
// The parts of a ws:// or wss:// URL that the client acts on.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::ws {

struct Url {
  std::string scheme;     // as written, before "://"
  std::string authority;  // host and port as written, without any user part
  std::string host;       // without IPv6 brackets; may be empty
  std::uint16_t port = 0; // 0: none given
  std::string target;     // path ("/" when none) and "?query"
};

// Fails with a text that never repeats the URL, which may carry a secret in its query.
Result<Url, std::string> parse_url(std::string_view text);

}  // namespace platform::ws
