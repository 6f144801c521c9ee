/*
 * Assembles the shell context from the fixed identity, window, plugin and access-control parts,
 * after checking the texts that have to parse. The first failed check returns its error and no
 * context is built.
 */
#include "app/src/config/context.hpp"

#include "app/src/config/access_control.hpp"
#include "app/src/config/identity.hpp"
#include "app/src/config/plugin_settings.hpp"
#include "app/src/config/settings.hpp"
#include "app/src/config/windows.hpp"

namespace app_lib::config {

platform::Result<platform::shell::Context, std::string> context() {
  auto package = package_info();
  if (!package) return platform::err(package.error());
  // Only the check's outcome matters here; the development URL is not stored in the context.
  if (auto dev = check_url(build_settings().dev_url); !dev) return platform::err(dev.error());

  platform::shell::Context c;
  c.product_name = std::string(kProductName);
  c.identifier = std::string(settings::kIdentifier);
  c.version = std::string(kVersion);
  c.windows.push_back(main_window());
  c.plugins = plugin_settings();
  c.acl = access_control();
  c.app_origins = {std::string(settings::kAppScheme) + "://localhost"};
  return c;
}

}  // namespace app_lib::config
