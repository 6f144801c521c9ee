/*
 * Extends a content security policy for one page at a time. police_page swaps the markers in the
 * HTML for nonces, collects these as sources and passes the policy through append_sources twice,
 * the style pass working on the result of the script pass. The returned HTML and policy carry the
 * same nonces, so they must be sent together.
 */
#include "platform/shell/gtk/content_policy.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/core/fatal.hpp"

namespace platform::shell::gtk {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Packs three bytes into 24 bits and reads them as four 6-bit indexes, filling a short last group
// with '='. The 16 bytes of a nonce make five full groups and one byte over: 24 characters ending
// in "==".
std::string base64(const unsigned char* p, std::size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    unsigned v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Replaces each marker with its own nonce; returns the nonce sources.
std::vector<std::string> replace_markers(std::string& html, std::string_view marker,
                                         const std::function<std::string()>& nonce) {
  std::vector<std::string> sources;
  if (marker.empty()) return sources;  // no marker named: nothing to find
  std::size_t at = 0;
  while ((at = html.find(marker, at)) != std::string::npos) {
    std::string n = nonce();
    html.replace(at, marker.size(), n);
    // Stepping over the inserted nonce keeps its text out of the search for the next marker.
    at += n.size();
    sources.push_back("'nonce-" + n + "'");
  }
  return sources;
}

}  // namespace

std::string append_sources(std::string_view policy, std::string_view directive,
                           std::span<const std::string> sources) {
  // With nothing to add, a missing directive stays missing and the policy keeps even its spacing.
  if (sources.empty()) return std::string(policy);
  std::string extra;
  for (const auto& s : sources) extra += " " + s;
  std::string out;
  bool found = false;
  std::string_view fallback;  // default-src's sources, which a missing directive inherits
  std::size_t start = 0;
  // The last part sets `end` to the size, so `start` becomes size + 1 and ends the loop. An empty
  // part, as after a trailing ';', is skipped.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = trim(policy.substr(start, end - start));
    if (!part.empty()) {
      if (!out.empty()) out += "; ";
      out += part;
      auto space = part.find(' ');
      std::string_view name = part.substr(0, space);
      // Browsers honour the first of several directives with the same name, so only that one is
      // extended.
      if (!found && name == directive) {
        out += extra;
        found = true;
      }
      if (name == "default-src" && space != std::string_view::npos && fallback.empty()) {
        fallback = trim(part.substr(space + 1));
      }
    }
    start = end + 1;
  }
  if (!found) {
    // Without it the directive fell back to default-src; keep what that allowed.
    if (!out.empty()) out += "; ";
    // For example, "default-src 'self'" with script-src and 'nonce-x' becomes "default-src 'self';
    // script-src 'self' 'nonce-x'".
    out += std::string(directive);
    if (!fallback.empty()) out += " " + std::string(fallback);
    out += extra;
  }
  return out;
}

std::string random_nonce() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A nonce must never be predictable.
    if (n <= 0) platform::fatal("no randomness for a script nonce");
    got += static_cast<std::size_t>(n);
  }
  return base64(bytes, sizeof bytes);
}

PolicedPage police_page(std::string html, std::string_view policy,
                        std::span<const std::string_view> script_hashes, const NonceMarkers& markers,
                        const std::function<std::string()>& nonce) {
  // Hashes go in exactly as given, without the quotes that replace_markers puts around a nonce
  // source.
  std::vector<std::string> script_sources(script_hashes.begin(), script_hashes.end());
  for (auto& s : replace_markers(html, markers.script, nonce)) script_sources.push_back(s);
  std::vector<std::string> style_sources = replace_markers(html, markers.style, nonce);
  std::string p = append_sources(policy, "script-src", script_sources);
  p = append_sources(p, "style-src", style_sources);
  return {std::move(html), std::move(p)};
}

}  // namespace platform::shell::gtk
