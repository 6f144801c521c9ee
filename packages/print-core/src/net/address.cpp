/*
 * Turns a typed printer address into two strings: the trimmed text to show to the user and a
 * socket text that ends in a port. Blank text and text with inner white space are refused here;
 * whether the host and port make sense is left to resolve().
 */
#include <algorithm>

#include "kavdron_print_core/net.hpp"
#include "platform/core/text.hpp"

namespace kavdron_print_core::net {

namespace {

bool has_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = platform::text::next_code_point(s, pos);
    // A malformed byte counts as no white space; stepping over it by hand keeps the loop moving.
    if (!c) {
      ++pos;
      continue;
    }
    if (platform::text::is_white_space(*c)) return true;
  }
  return false;
}

// Invalid UTF-8 has no white space to trim; only ASCII blanks are taken off it.
std::string_view trim(std::string_view s) {
  if (platform::text::valid_utf8(s)) return platform::text::trim_white_space(s);
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The number of colons decides the form. With none the default port is appended, one colon or a
// leading '[' is taken as complete, and several colons mean a bare IPv6 address: "fe80::1" becomes
// "[fe80::1]:" plus the default port.
platform::Result<Address, PrintError> parse(std::string_view typed) {
  const std::string shown(trim(typed));
  if (shown.empty() || has_white_space(shown))
    return platform::err(error::err(error::Code::net_invalid_address, error::msg::net_invalid_address(shown)));
  const auto colons = std::count(shown.begin(), shown.end(), ':');
  std::string socket;
  if (colons == 0) socket = shown + ":" + std::to_string(kDefaultPort);
  else if (colons == 1 || shown.front() == '[') socket = shown;
  else socket = "[" + shown + "]:" + std::to_string(kDefaultPort);
  return Address{shown, std::move(socket)};
}

}  // namespace kavdron_print_core::net
