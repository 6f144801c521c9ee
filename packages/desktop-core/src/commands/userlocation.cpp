/*
 * Turns a pair of coordinates into a formatted address through the geocoding service.
 * reverse_geocode takes the base address and key from the settings, lookup_address sends the GET
 * that geocode_url builds, and the Decode specialisations read the answer. The key travels in the
 * query string, so error texts from the client and the decoder pass through without_key before
 * they are returned.
 */
#include "kavdron_desktop_core/commands/userlocation.hpp"

#include <charconv>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "kavdron_desktop_core/settings.hpp"
#include "platform/core/fatal.hpp"
#include "platform/http/body.hpp"
#include "platform/http/client.hpp"
#include "platform/http/reason.hpp"
#include "platform/http/url.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"

namespace kavdron_desktop_core::commands::userlocation {
namespace {

struct GeoResult {
  std::string formatted;
};
struct GeoResponse {
  std::vector<GeoResult> results;
};

}  // namespace
}  // namespace kavdron_desktop_core::commands::userlocation

namespace ul = kavdron_desktop_core::commands::userlocation;

template <>
struct platform::json::Decode<ul::GeoResult> {
  static platform::Result<ul::GeoResult, std::string> read(const platform::json::Value& v) {
    platform::json::RecordReader r(v, "GeoResult", {"formatted"});
    ul::GeoResult g;
    r.required("formatted", g.formatted);
    return r.finish(std::move(g));
  }
};

template <>
struct platform::json::Decode<ul::GeoResponse> {
  static platform::Result<ul::GeoResponse, std::string> read(const platform::json::Value& v) {
    platform::json::RecordReader r(v, "GeoResponse", {"results"});
    ul::GeoResponse g;
    // A missing "results" is a decoding error, while an empty list is a valid answer that
    // lookup_address handles.
    r.required("results", g.results);
    return r.finish(std::move(g));
  }
};

namespace kavdron_desktop_core::commands::userlocation {

namespace {

// Leaves the key out of a text meant for people, in either of its spellings.
std::string without_key(std::string text, std::string_view key) {
  // An empty key would match at each position, and the loop below would insert masks without end.
  if (key.empty()) return text;
  constexpr std::string_view kMask = "***";
  // geocode_url sends the encoded form, but a text may quote either, so both are masked.
  for (const std::string& k : {std::string(key), platform::http::percent_encode(key)}) {
    // The search goes on after the mask, which may itself hold the key ("*").
    for (auto at = text.find(k); at != std::string::npos; at = text.find(k, at + kMask.size()))
      text.replace(at, k.size(), kMask);
  }
  return text;
}

}  // namespace

std::string format_coordinate(double v) {
  char buf[512];  // the longest fixed form of a double is a little over 300 characters
  // Fixed format without a precision writes the shortest digits that read back as the same double,
  // with no exponent and no locale: 0.00001 stays "0.00001", and 1.0 becomes "1".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) {
    platform::fatal("coordinate does not fit its buffer");
  }
  // to_chars writes no terminator, so the end pointer bounds the text.
  return std::string(buf, end);
}

std::string geocode_url(std::string_view base, double lat, double lng, std::string_view key) {
  // Latitude comes first: 52.5 and 13.25 give "q=52.5,13.25". The key is encoded so that a "&" in
  // it cannot end the parameter.
  return fmt::format("{}/geocode/v1/json?q={},{}&key={}", base, format_coordinate(lat), format_coordinate(lng),
                     platform::http::percent_encode(key));
}

platform::rt::Task<platform::Result<std::string, std::string>> lookup_address(std::string base, double lat, double lng,
                                                                              std::string key) {
  platform::http::Client client;
  // The key is not moved away here, since the masking after the await still needs it.
  auto res = co_await client.get(geocode_url(base, lat, lng, key));
  if (!res) co_return platform::err(without_key(res.error().text, key));
  if (!res->success()) {
    // An error answer is not an address, even when its body has the right shape.
    auto text = fmt::format("geocoding failed: HTTP {} {}", res->status(), platform::http::reason_phrase(res->status()));
    if (text.ends_with(' ')) text.pop_back();  // a status without a standard phrase
    co_return platform::err(std::move(text));
  }
  auto decoded = platform::json::from_str<GeoResponse>(res->body);
  if (!decoded) co_return platform::err(without_key(platform::http::decode_error(decoded.error()).text, key));
  // An empty string is a success: the service answered but knew no address.
  if (decoded->results.empty()) co_return std::string();
  co_return std::move(decoded->results.front().formatted);
}

platform::rt::Task<platform::Result<std::string, std::string>> reverse_geocode(std::shared_ptr<const Settings> settings,
                                                                               double lat, double lng) {
  // When the settings hold an error in place of the key, that text is the answer and no request is
  // sent.
  if (!settings->geocoder_key) co_return platform::err(settings->geocoder_key.error());
  // lookup_address takes its strings by value, so the task works on its own copies.
  auto work = lookup_address(settings->geocoder_url, lat, lng, *settings->geocoder_key);
  co_return co_await std::move(work);
}

}  // namespace kavdron_desktop_core::commands::userlocation
