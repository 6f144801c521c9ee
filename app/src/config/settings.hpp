#pragma once
// The values of the built-in configuration that are this product's own choices: the identifier,
// the authors, the outside hosts of the content security policy and the update feed. Every
// other part of the configuration is built from these.
#include <string_view>

namespace app_lib::config::settings {

// Reverse-domain identifier: names the application folders and is the deep-link scheme.
inline constexpr std::string_view kIdentifier = "com.kavdron.pos";
inline constexpr std::string_view kAuthors = "Kavdron POS developers";

// The window shell's command-channel origins (its IPC scheme, and the same channel over
// loopback http).
inline constexpr std::string_view kIpcScheme = "ipc:";
inline constexpr std::string_view kIpcLoopback = "http://ipc.localhost";

// Outside hosts the pages may reach, by kind.
inline constexpr std::string_view kFontStylesheetHost = "https://fonts.googleapis.com";
inline constexpr std::string_view kFontFileHost = "https://fonts.gstatic.com";
inline constexpr std::string_view kImageDeliveryHost = "https://imagedelivery.net";
inline constexpr std::string_view kImageDeliverySubdomains = "https://*.imagedelivery.net";
inline constexpr std::string_view kDistributionHost = "https://d2kavdron4cdn.cloudfront.net";
inline constexpr std::string_view kAssetCdnHost = "https://cdn.kavdron.com";
inline constexpr std::string_view kDatabaseServiceSubdomains = "https://*.supabase.co";
inline constexpr std::string_view kDatabaseServiceDomain = "https://supabase.co";
inline constexpr std::string_view kBackendHost = "https://api.kavdron.com";
inline constexpr std::string_view kAppDomainHttps = "https://*.kavdron.com";
inline constexpr std::string_view kAppDomainWss = "wss://*.kavdron.com";
inline constexpr std::string_view kAppStoreArtworkHost = "https://is1-ssl.mzstatic.com";
inline constexpr std::string_view kUserPictureHost1 = "https://lh3.googleusercontent.com";
inline constexpr std::string_view kUserPictureHost2 = "https://lh4.googleusercontent.com";
inline constexpr std::string_view kSpeedTestHost = "https://speed.cloudflare.com";

// Update feed: <back-end host>/api/<segment>/update/{{target}}/{{arch}}/{{current_version}}.
inline constexpr std::string_view kUpdatePathSegment = "desktop";
// The public half of the update-signing key: a minisign public-key file, base64.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTJBRUYwMzFDOUI5MjI4QgpSV1NMSXJuSk1mQ3Vv"
    "cHlqMXI0VEgyWmFKUGxKUFZuTzJnajN4V3hQd0FySFVMdXYrZWEzaGJQYQo=";

}  // namespace app_lib::config::settings
