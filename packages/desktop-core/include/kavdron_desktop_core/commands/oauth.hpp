#pragma once
// start_oauth_server: a one-shot HTTP listener on 127.0.0.1 that receives the
// browser's redirect after an outside sign-in. The first connection gets the
// sign-in page; the page then requests "/token?" with the credentials from its
// own address, and that second connection's query text goes to the page as
// the event "oauth-callback". Then the listener closes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/runtime/clock.hpp"

namespace kavdron_desktop_core::commands::oauth {

inline constexpr std::string_view kEvent = "oauth-callback";

struct Settings {
  // Tried in this order; the first that binds is used.
  std::vector<std::uint16_t> ports = {47821, 47822, 47823};
  // How long one connection may take to send its request head.
  std::chrono::milliseconds read_limit = std::chrono::seconds(30);
  // An abandoned sign-in: no payload by then closes the listener and frees its port.
  std::chrono::milliseconds lifetime = std::chrono::minutes(10);
  // A request head is read up to its blank line, at most this much.
  std::size_t max_request_bytes = 16 * 1024;
  // Times the two limits above.
  std::shared_ptr<const platform::rt::SteadyClock> clock = platform::rt::system_clocks().steady;
};

// Receives the event name and its payload text.
using Emit = std::function<void(std::string_view event, std::string_view payload)>;

// Binds the first free port of the list and serves the sign-in as a task on the
// runtime. `on_closed` (optional) runs there once the port is free.
// Errors: "no free sign-in port", or the system's text when the bound port
// cannot be read back.
platform::Result<std::uint16_t, std::string> start_listener(const Settings& settings, Emit emit,
                                                            std::function<void()> on_closed = {});

// The text after the first "?" of the request line's target; "" when there is none.
std::string payload_of(std::string_view request);

// The full HTTP response served to the first connection.
std::string page_response();

}  // namespace kavdron_desktop_core::commands::oauth
