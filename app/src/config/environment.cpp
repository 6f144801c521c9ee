/*
 * Reads the process environment once into a map and derives the startup settings from that map
 * alone, so read_settings can be fed any Environment without touching the process. Unset variables
 * leave defaults in place, and for most settings an empty value counts as unset. Malformed input
 * does not stop startup: bad monitors are logged, bad ports are skipped, and a geocoder key
 * problem is stored as an error in the settings.
 */
#include "app/src/config/environment.hpp"

#include <charconv>
#include <cstdlib>

#include "app/src/config/settings.hpp"
#include "platform/core/text.hpp"
#include "platform/log/log.hpp"

namespace app_lib::config {

namespace {

constexpr std::string_view kTarget = "app_lib::config";

// Keeps unset (nullopt) apart from set but empty (an empty view); callers that treat both alike
// test for empty themselves.
std::optional<std::string_view> get(const Environment& env, std::string_view name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// The variable when set and not empty, else the default; without trailing "/".
std::string base_url(const Environment& env, std::string_view name, std::string_view fallback) {
  auto v = get(env, name);
  std::string base(v && !v->empty() ? *v : fallback);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

Environment process_environment() {
  Environment env;
  auto take = [&](std::string_view name) {
    // getenv returns null for an unset variable, which then gets no entry at all. A variable that
    // read_settings looks up must be taken here, or it will always seem unset.
    if (const char* v = std::getenv(std::string(name).c_str())) env.emplace(name, v);
  };
  for (auto name : settings::kFolderEnv) take(name);
  for (auto name : {settings::kResourceDirEnv, settings::kSpeedTestUrlEnv, settings::kGeocoderUrlEnv,
                    settings::kSignInPortsEnv, settings::kFakeMonitorsEnv, settings::kGeocoderKeyEnv,
                    settings::kSearchPathEnv, settings::kTempDirEnv, settings::kBluetoothBusEnv,
                    settings::kUpdateEndpointEnv, settings::kUpdatePublicKeyEnv, settings::kUpdateProgramEnv})
    take(name);
  return env;
}

// Reads a comma-separated list and drops items that are not wholly a number up to 65535.
// "8080,x,70000, 9000,81" gives 8080 and 81: from_chars does not skip the space before 9000. Zero
// is accepted, and order and repeats are kept.
std::vector<std::uint16_t> parse_ports(std::string_view text) {
  std::vector<std::uint16_t> ports;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Wider than a port, so that 70000 parses and is then refused by the range test instead of
    // being cut to 16 bits.
    unsigned value = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (ec == std::errc() && end == item.data() + item.size() && value <= 65535)
      ports.push_back(static_cast<std::uint16_t>(value));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return ports;
}

StartupSettings read_settings(const Environment& env) {
  StartupSettings s;
  // Folder values are kept even when empty, unlike the settings further down.
  for (auto name : settings::kFolderEnv)
    if (auto v = get(env, name)) s.folders.emplace(name, *v);
  // $TEMP of the scopes.
  if (auto v = get(env, settings::kTempDirEnv)) s.folders.emplace(settings::kTempDirEnv, *v);
  if (auto v = get(env, settings::kResourceDirEnv); v && !v->empty()) s.resource_dir = std::filesystem::path(*v);
  if (auto v = get(env, settings::kFakeMonitorsEnv); v && !v->empty()) {
    auto parsed = platform::shell::parse_monitors(*v);
    if (parsed) s.fake_monitors = std::move(parsed).value();
    else platform::log::warn(kTarget, "{} ignored: {}", settings::kFakeMonitorsEnv, parsed.error());
  }

  if (auto v = get(env, settings::kUpdateEndpointEnv); v && !v->empty()) s.update_endpoint = std::string(*v);
  if (auto v = get(env, settings::kUpdatePublicKeyEnv); v && !v->empty()) s.update_pubkey = std::string(*v);
  if (auto v = get(env, settings::kUpdateProgramEnv); v && !v->empty()) s.update_program = std::filesystem::path(*v);

  auto& d = s.desktop;
  d.speed_test_url = base_url(env, settings::kSpeedTestUrlEnv, settings::kSpeedTestHost);
  d.geocoder_url = base_url(env, settings::kGeocoderUrlEnv, settings::kGeocoderHost);
  // The key has three outcomes: the text, an error for invalid UTF-8, or an error for an unset
  // variable. An empty key counts as set.
  if (auto key = get(env, settings::kGeocoderKeyEnv)) {
    if (platform::text::valid_utf8(*key)) d.geocoder_key = std::string(*key);
    else d.geocoder_key = platform::err("environment variable was not valid unicode");
  } else {
    d.geocoder_key = platform::err("environment variable not found");
  }
  if (auto v = get(env, settings::kSignInPortsEnv)) {
    // A list without one valid port leaves the default ports in place.
    if (auto ports = parse_ports(*v); !ports.empty()) d.sign_in.ports = std::move(ports);
  }
  d.sign_in.clock = d.clocks.steady;
  if (auto v = get(env, settings::kSearchPathEnv); v && !v->empty()) d.pdf.search_path = std::string(*v);
  // The same variable also went into folders above, but here an empty value is ignored.
  if (auto v = get(env, settings::kTempDirEnv); v && !v->empty()) d.pdf.temp_dir = std::filesystem::path(*v);
  d.pdf.clock = d.clocks.wall;
  if (auto v = get(env, settings::kBluetoothBusEnv); v && !v->empty()) d.bluetooth_bus = std::string(*v);
  return s;
}

}  // namespace app_lib::config
