#pragma once
// Per-page extension of the content security policy: build-time script hashes and fresh nonces
// for the nonce markers found in the page.
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

// The texts a page writes where a nonce goes (nonce="<marker>"); the application names them.
struct NonceMarkers {
  std::string script;
  std::string style;
};

// Appends sources to one directive of a policy ("a b; c d"). A directive the policy lacks is
// added at the end with default-src's sources first, so it allows no less than before.
std::string append_sources(std::string_view policy, std::string_view directive,
                           std::span<const std::string> sources);

// A random nonce: 16 bytes from the system's generator, base64.
std::string random_nonce();

struct PolicedPage {
  std::string html;    // markers replaced by their nonces
  std::string policy;  // the policy as sent with this page
};

// Replaces every nonce marker with a fresh nonce and extends script-src with the page's hashes
// and script nonces, style-src with the style nonces.
PolicedPage police_page(std::string html, std::string_view policy,
                        std::span<const std::string_view> script_hashes, const NonceMarkers& markers,
                        const std::function<std::string()>& nonce = random_nonce);

}  // namespace platform::shell::gtk
