#pragma once
// What the desktop commands take from outside: where the outside services are, the sign-in
// listener's ports and limits, the operator's geocoding key and the clocks. The application
// reads them once at start-up and registers them as shared state; nothing below reads the
// process environment.
#include <string>

#include "kavdron_desktop_core/commands/oauth.hpp"
#include "kavdron_desktop_core/commands/receipt_pdf.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/clock.hpp"

namespace kavdron_desktop_core {

struct Settings {
  // Base addresses, without a trailing "/".
  std::string speed_test_url;  // answers "/__down?bytes=N" with N bytes
  std::string geocoder_url;    // the OpenCage geocoding API
  // The operator's geocoding key, or the text the command answers without one.
  platform::Result<std::string, std::string> geocoder_key = platform::err("environment variable not found");
  commands::oauth::Settings sign_in;
  // html_to_pdf's browsers, search path (PATH), temporary folder (TMPDIR) and opener.
  commands::receipt_pdf::PdfSettings pdf;
  // The D-Bus address BlueZ is reached on; empty for the system bus.
  std::string bluetooth_bus;
  platform::rt::Clocks clocks = platform::rt::system_clocks();
};

}  // namespace kavdron_desktop_core
