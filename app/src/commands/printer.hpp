#pragma once
// The printer commands in the page's terms: a PrintError fails as its JSON object, the
// other failures as text.
#include <memory>
#include <string>

#include "kavdron_desktop_core/settings.hpp"
#include "kavdron_print_core/ble.hpp"
#include "kavdron_print_core/target.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"

namespace app_lib::commands::printer {

using Answer = platform::rt::Task<platform::shell::CommandResult>;
using Settings = std::shared_ptr<kavdron_desktop_core::Settings>;  // the shared state "settings"

// "ready", "unknown", "paperOut", "coverOpen" or "fault".
Answer printer_check_network(std::string address);
// [{"address":…,"ready":…}]; never fails.
Answer printer_find_network();
// The USB printers; never fails.
Answer list_printers();
using Bluetooth = std::shared_ptr<kavdron_print_core::ble::Bluetooth>;  // the shared state "bluetooth"

// [{"id":…,"name":…,"rssi":…}], strongest first.
Answer printer_find_ble(Bluetooth bluetooth);
// null once the printer has the job.
Answer printer_print(Bluetooth bluetooth, kavdron_print_core::PrinterTarget target, std::string doc);
// The path of the file that was opened.
Answer html_to_pdf(Settings settings, std::string html);
// The image as base64 text, or null.
Answer printer_load_image(platform::shell::App app, std::string url);

}  // namespace app_lib::commands::printer
