#pragma once
// The values of the built-in configuration that are this product's own choices: the identifier,
// the authors, the names the shell and the page use, the outside hosts (of the content security
// policy, the update feed and the desktop services) and the environment variables read at
// start-up. Every other part of the configuration is built from these.
#include <array>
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
inline constexpr std::string_view kGeocoderHost = "https://api.opencagedata.com";

// Update feed: <back-end host>/api/<segment>/update/{{target}}/{{arch}}/{{current_version}}.
inline constexpr std::string_view kUpdatePathSegment = "desktop";
// The public half of the update-signing key: a minisign public-key file, base64.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTJBRUYwMzFDOUI5MjI4QgpSV1NMSXJuSk1mQ3Vv"
    "cHlqMXI0VEgyWmFKUGxKUFZuTzJnajN4V3hQd0FySFVMdXYrZWEzaGJQYQo=";

// The shell's names for this product: the pages' own scheme (pages are <scheme>://localhost/),
// the media cache's scheme, the page bridge's object and message channel, the nonce markers the
// page's inline scripts and styles carry, and the name the running instances meet at.
inline constexpr std::string_view kAppScheme = "kavdron";
inline constexpr std::string_view kMediaScheme = "kavdron-media";
inline constexpr std::string_view kBridgeObject = "__KAVDRON__";
inline constexpr std::string_view kBridgeChannel = "kavdron";
inline constexpr std::string_view kScriptNonceMarker = "__KAVDRON_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceMarker = "__KAVDRON_STYLE_NONCE__";
inline constexpr std::string_view kSingleInstanceName = "kavdron-single-instance";

// The environment variables read once at start-up (app/src/config/environment.hpp).
inline constexpr std::string_view kResourceDirEnv = "KAVDRON_RESOURCE_DIR";    // the folder holding assets/
inline constexpr std::string_view kSpeedTestUrlEnv = "KAVDRON_SPEEDTEST_URL";  // moves the speed-test service
inline constexpr std::string_view kGeocoderUrlEnv = "KAVDRON_GEOCODER_URL";    // moves the geocoding service
// Sign-in listener ports joined by ","; 0 lets the system choose.
inline constexpr std::string_view kSignInPortsEnv = "KAVDRON_OAUTH_PORTS";
// The headless shell's monitors: a JSON array of {name?, width, height, x, y, scale}.
inline constexpr std::string_view kFakeMonitorsEnv = "KAVDRON_FAKE_MONITORS";
inline constexpr std::string_view kGeocoderKeyEnv = "OPENCAGE_API_KEY";
// Where html_to_pdf looks for a browser and the opener, and writes its files.
inline constexpr std::string_view kSearchPathEnv = "PATH";
inline constexpr std::string_view kTempDirEnv = "TMPDIR";
// The bus BlueZ is on, when it is not the system's usual one.
inline constexpr std::string_view kBluetoothBusEnv = "DBUS_SYSTEM_BUS_ADDRESS";
// The update feed: the endpoint template and the signing key in place of the built-in ones,
// and the program file an update replaces (by default the running program).
inline constexpr std::string_view kUpdateEndpointEnv = "KAVDRON_UPDATE_ENDPOINT";
inline constexpr std::string_view kUpdatePublicKeyEnv = "KAVDRON_UPDATE_PUBKEY";
inline constexpr std::string_view kUpdateProgramEnv = "KAVDRON_UPDATE_PROGRAM";
// The application folders follow these (platform/shell/paths.hpp).
inline constexpr std::array<std::string_view, 4> kFolderEnv = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                               "XDG_CONFIG_HOME"};

}  // namespace app_lib::config::settings
