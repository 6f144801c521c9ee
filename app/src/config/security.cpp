/*
 * Builds the policy as one string, appending directives in the order of the calls, with the hosts
 * taken from the shared settings.
 */
#include "app/src/config/security.hpp"

#include <initializer_list>
#include <string_view>

#include "app/src/config/settings.hpp"

namespace app_lib::config {
namespace {

namespace s = settings;

// The settings hold this scheme without the colon that a policy source needs, so the two spellings
// must change together.
constexpr std::string_view kMediaScheme = "kavdron-media:";
constexpr std::string_view kMediaLoopback = "http://kavdron-media.localhost";

// The separator goes in front of every directive but the first, so the policy has no trailing ";
// ". Two calls give "default-src 'self'; script-src 'self'".
void directive(std::string& policy, std::string_view name, std::initializer_list<std::string_view> sources) {
  if (!policy.empty()) policy += "; ";
  policy += name;
  for (auto src : sources) {
    policy += ' ';
    policy += src;
  }
}

}  // namespace

std::string content_security_policy() {
  std::string p;
  directive(p, "default-src", {"'self'", s::kIpcScheme, s::kIpcLoopback});
  directive(p, "script-src", {"'self'", "'unsafe-inline'"});
  directive(p, "style-src", {"'self'", "'unsafe-inline'", s::kFontStylesheetHost});
  directive(p, "font-src", {"'self'", "data:", s::kFontFileHost});
  directive(p, "img-src",
            {"'self'", "data:", kMediaScheme, kMediaLoopback, s::kImageDeliveryHost, s::kImageDeliverySubdomains,
             s::kDistributionHost, s::kAssetCdnHost});
  directive(p, "media-src", {"'self'", kMediaScheme, kMediaLoopback});
  // A directive replaces default-src rather than adding to it, so the IPC origins have to be
  // repeated here.
  directive(p, "connect-src",
            {"'self'", s::kIpcScheme, s::kIpcLoopback, s::kDatabaseServiceSubdomains, s::kDatabaseServiceDomain,
             s::kBackendHost, s::kAppDomainHttps, s::kAppDomainWss, s::kImageDeliveryHost,
             s::kImageDeliverySubdomains, s::kDistributionHost, s::kAppStoreArtworkHost, s::kUserPictureHost1,
             s::kUserPictureHost2, s::kSpeedTestHost, s::kFontStylesheetHost, s::kFontFileHost});
  return p;
}

}  // namespace app_lib::config
