#pragma once
// The GTK program: the window backend set up from the built-in configuration, then the
// application run on it.
#include <string>
#include <vector>

#include "platform/shell/gtk/embedded_asset.hpp"
#include "platform/shell/gtk/gtk_backend.hpp"

namespace app_lib::gui {

// The embedded web application of this executable (generated at build time).
const platform::shell::gtk::EmbeddedAssets& web_assets();

// Pages from `assets` (or the development server in a development build), the content
// security policy and the default window icon of the configuration.
platform::shell::gtk::GtkOptions program_options(const platform::shell::gtk::EmbeddedAssets& assets);

// app_lib::run with the GTK backend; returns the exit code.
int run_program(platform::shell::gtk::GtkOptions options, std::vector<std::string> args = {});

}  // namespace app_lib::gui
