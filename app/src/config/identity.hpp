#pragma once
// Product identity, package information, build and bundle settings.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace app_lib::config {

inline constexpr std::string_view kProductName = "Kavdron POS";
inline constexpr std::string_view kVersion = KAVDRON_VERSION;  // the CMake project's version

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
// "MAJOR.MINOR.PATCH[-pre][+build]"
platform::Result<SemVer, std::string> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the internal package name
};
platform::Result<PackageInfo, std::string> package_info();

struct BuildSettings {
  std::string frontend_dist;  // relative to the configuration's folder
  std::string dev_url;
};
BuildSettings build_settings();

struct BundleSettings {
  std::array<std::string_view, 5> icons;
  std::string_view minimum_system_version;
};
BundleSettings bundle_settings();

// "http://localhost:3000/" and the like: scheme http or https, a host, a path.
platform::Result<void, std::string> check_url(std::string_view url);

}  // namespace app_lib::config
