/*
 * Assembles the plugins' configuration as one ordered JSON object, filling the updater's address
 * from the back-end host and path segment.
 */
#include "app/src/config/plugin_settings.hpp"

#include "app/src/config/settings.hpp"

namespace app_lib::config {

std::string update_endpoint() {
  return std::string(settings::kBackendHost) + "/api/" + std::string(settings::kUpdatePathSegment) +
         "/update/{{target}}/{{arch}}/{{current_version}}";
}

nlohmann::ordered_json plugin_settings() {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  // A braced pair that starts with a string becomes an object member; the single-item braces
  // become one-element arrays.
  p["deep-link"] = {{"desktop", {{"schemes", {std::string(settings::kIdentifier)}}}}};
  p["shell"] = {{"open", "^https://"}};
  p["sql"] = {{"preload", {"sqlite:kavdron.db"}}};
  p["updater"] = {{"endpoints", {update_endpoint()}}, {"pubkey", std::string(settings::kUpdatePublicKey)}};
  return p;
}

}  // namespace app_lib::config
