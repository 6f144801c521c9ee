#pragma once
// The application context the shell is built from: identity, the windows made at
// start, the plugins' built-in settings. The application's configuration fills
// it; backends add what only they use (assets, security policy, access control).
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/acl.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

struct Context {
  std::string product_name;  // names the log file
  std::string identifier;    // names the application folders
  std::string version;
  std::vector<WindowSettings> windows;  // built at start, in this order
  // Plugin name -> its built-in settings; plugins without an entry use their defaults.
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  // The variables the application folders come from (HOME, XDG_*), as the application read
  // them at start-up; the shell never reads the process environment itself.
  std::map<std::string, std::string, std::less<>> environment;
  // The folder holding the installed resources, when the application's settings name one.
  std::optional<std::filesystem::path> resource_dir;
  // The access-control list of the shell's and the plugins' page operations.
  Acl acl;
  // Origins of the pages the application serves itself ("kavdron://localhost"); a page
  // elsewhere may call neither the program's commands nor any operation.
  std::vector<std::string> app_origins;
};

}  // namespace platform::shell
