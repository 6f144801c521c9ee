#pragma once
// test_download_speed: times the download of a fixed amount of data from a
// public speed-test service, end to end (connecting included).
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_desktop_core::commands::network {

inline constexpr std::uint64_t kDownloadBytes = 500000;

struct SpeedTestResult {
  double mbps = 0;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t duration_ms = 0;
};

// {"mbps":…,"bytes_downloaded":…,"duration_ms":…}
nlohmann::ordered_json to_json(const SpeedTestResult& r);

// The figures for `bytes` received in `elapsed`.
SpeedTestResult measure(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

// Downloads "{base_url}/__down?bytes=500000" with a client of its own. Whatever
// body arrives is measured, whatever its status; a failed download gives the
// client's error text.
platform::rt::Task<platform::Result<SpeedTestResult, std::string>> download_speed(std::string base_url);

}  // namespace kavdron_desktop_core::commands::network
