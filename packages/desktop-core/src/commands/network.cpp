/*
 * Measures download speed by fetching a fixed number of bytes from a given base address:
 * download_speed() runs the request and the clock, measure() does the arithmetic and to_json()
 * lays out the result in a fixed key order.
 */
#include "kavdron_desktop_core/commands/network.hpp"

#include <fmt/format.h>

#include "platform/http/client.hpp"

namespace kavdron_desktop_core::commands::network {

nlohmann::ordered_json to_json(const SpeedTestResult& r) {
  nlohmann::ordered_json j;
  j["mbps"] = r.mbps;
  j["bytes_downloaded"] = r.bytes_downloaded;
  j["duration_ms"] = r.duration_ms;
  return j;
}

SpeedTestResult measure(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  // For example, 10,000,000 bytes in 2.5 s give secs 2 and nanos 500,000,000, so duration_ms is
  // 2500 and mbps is 80 / 2.5 = 32. Part milliseconds are cut from duration_ms but still count in
  // mbps.
  const auto secs = static_cast<std::uint64_t>(elapsed.count() / 1'000'000'000);
  const auto nanos = static_cast<std::uint64_t>(elapsed.count() % 1'000'000'000);
  SpeedTestResult r;
  r.bytes_downloaded = bytes;
  r.duration_ms = secs * 1000 + nanos / 1'000'000;
  const double seconds = static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
  r.mbps = (static_cast<double>(bytes) * 8.0 / 1e6) / seconds;
  return r;
}

platform::rt::Task<platform::Result<SpeedTestResult, std::string>> download_speed(std::string base_url) {
  // The clock starts before the client exists, so setting up the connection counts in the result
  // too.
  const auto start = std::chrono::steady_clock::now();
  platform::http::Client client;
  // Only the byte count matters: the body is not kept.
  platform::http::CountingSink sink;
  auto res = co_await client.send(
      platform::http::Request::get(fmt::format("{}/__down?bytes={}", base_url, kDownloadBytes)), sink);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!res) co_return platform::err(res.error().text);
  co_return measure(sink.bytes, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
}

}  // namespace kavdron_desktop_core::commands::network
