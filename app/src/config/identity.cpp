/*
 * Parses the built-in version and supplies the fixed product, build and bundle values. Bad input
 * comes back as a message in the result. package_info relies on parse_semver, so a malformed
 * built-in version turns into its error instead of a half-filled record.
 */
#include "app/src/config/identity.hpp"

#include <charconv>

#include "app/src/config/settings.hpp"

namespace app_lib::config {
namespace {

// Accepts plain decimal digits: from_chars reads no sign into an unsigned number, the end check
// refuses trailing text, and a value beyond 64 bits fails through ec. "0" passes but "01" does
// not.
bool number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

platform::Result<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut off first because it may itself contain a hyphen: "1.2.3+a-b" gives
  // build "a-b" and no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (v.build.empty()) return platform::err("empty build metadata in version " + std::string(text));
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre_release.empty()) return platform::err("empty pre-release in version " + std::string(text));
  }
  auto d1 = core.find('.');
  // With no first dot, npos is passed on, since npos + 1 would wrap to 0 and search from the
  // start.
  auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos ||
      !number(core.substr(0, d1), v.major) || !number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !number(core.substr(d2 + 1), v.patch)) {
    return platform::err("not a semantic version: " + std::string(text));
  }
  return v;
}

platform::Result<PackageInfo, std::string> package_info() {
  auto version = parse_semver(kVersion);
  if (!version) return platform::err(version.error());
  return PackageInfo{std::string(kProductName), *version, std::string(settings::kAuthors),
                     "A POS and local marketplace built for every shop in your city", "app"};
}

BuildSettings build_settings() { return {"../out", "http://localhost:3000/"}; }

BundleSettings bundle_settings() {
  return {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
          "10.13"};
}

platform::Result<void, std::string> check_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) rest = url.substr(7);
  else if (url.starts_with("https://")) rest = url.substr(8);
  else return platform::err("not an http(s) URL: " + std::string(url));
  // Without a slash, query or fragment this is npos, and substr then takes the whole rest as the
  // authority.
  auto host_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, host_end);
  if (authority.empty() || authority.front() == ':' || authority.find('@') != std::string_view::npos) {
    return platform::err("no host in URL: " + std::string(url));
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return platform::err("bad character in URL");
  }
  return {};
}

}  // namespace app_lib::config
