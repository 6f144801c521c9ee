/*
 * Cuts a URL from left to right into scheme, authority, host, port and request target, and stops
 * at the first malformed part. It works on views of the input and copies only the pieces it keeps.
 * Error texts are fixed strings, which is how the input stays out of them. Which schemes are
 * supported and whether an empty host is acceptable are left to the caller.
 */
#include "platform/websocket/url.hpp"

#include <charconv>

namespace platform::ws {

Result<Url, std::string> parse_url(std::string_view text) {
  Url u;
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return err(std::string("invalid URL: no scheme"));
  u.scheme = std::string(text.substr(0, sep));
  for (char c : u.scheme) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.';
    if (!ok) return err(std::string("invalid URL: bad scheme"));
  }
  auto rest = text.substr(sep + 3);
  // The authority ends at the first of these characters, so a ":" or "@" inside the path or query
  // is never taken for a port or user separator.
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  auto tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (authority.empty()) return err(std::string("invalid URL: no authority"));
  // Searching from the right removes the whole user part even when it contains an "@" itself.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  u.authority = std::string(authority);

  std::string_view port;
  // Brackets are handled first because the address contains colons. In "[::1]:9000" the closing
  // bracket is at index 4, so the host is the three characters "::1" and the port is what follows
  // the next colon.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return err(std::string("invalid URL: bad IPv6 address"));
    u.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return err(std::string("invalid URL: bad authority"));
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    u.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
  } else {
    u.host = std::string(authority);
  }
  // A colon with nothing after it counts as no port and leaves 0.
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so "80x" is caught by the end check and a huge
    // number by ec. An explicit 0 is refused because 0 stands for "none given".
    if (ec != std::errc{} || p != port.data() + port.size() || value == 0 || value > 65535) {
      return err(std::string("invalid URL: bad port"));
    }
    u.port = static_cast<std::uint16_t>(value);
  }
  // A request target has to start with "/", so "?x=1" becomes "/?x=1" and an empty tail becomes
  // "/".
  u.target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  return u;
}

}  // namespace platform::ws
