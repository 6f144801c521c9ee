/*
 * Runs the core library's printer and receipt tasks for the page and turns their outcomes into
 * command replies. Each command builds the body's task, awaits it, then answers with a result or a
 * failure. A PrintError goes through print_error and reaches the page as an object, a plain string
 * error goes to fail as text, and an image that could not be had is a successful null. The network
 * and USB searches have no error branch and answer with whatever was found.
 */
#include "app/src/commands/printer.hpp"

#include <utility>
#include <variant>

#include "kavdron_desktop_core/commands/printer.hpp"
#include "kavdron_desktop_core/commands/receipt_image.hpp"
#include "kavdron_desktop_core/commands/receipt_pdf.hpp"
#include "kavdron_print_core/discover.hpp"
#include "kavdron_print_core/error.hpp"
#include "kavdron_print_core/status.hpp"
#include "kavdron_print_core/usb.hpp"

namespace app_lib::commands::printer {

namespace body = kavdron_desktop_core::commands;
namespace pc = kavdron_print_core;
using platform::shell::fail;
using platform::shell::fail_value;
using platform::shell::JsonText;
using platform::shell::ok;

namespace {

platform::shell::CommandResult print_error(const pc::PrintError& e) { return fail_value(JsonText(pc::error::to_json(e))); }

}  // namespace

Answer printer_check_network(std::string address) {
  auto work = body::printer::printer_check_network(std::move(address));
  auto state = co_await std::move(work);
  if (!state) co_return print_error(state.error());
  co_return ok(JsonText::string(pc::status::text(*state)));
}

Answer printer_find_network() {
  auto work = body::printer::printer_find_network();
  auto found = co_await std::move(work);
  co_return ok(JsonText(pc::discover::to_json(found)));
}

Answer list_printers() {
  auto work = body::printer::list_printers();
  auto found = co_await std::move(work);
  co_return ok(JsonText(pc::usb::to_json(found)));
}

Answer printer_find_ble(Bluetooth bluetooth) {
  auto work = body::printer::printer_find_ble(std::move(bluetooth));
  auto found = co_await std::move(work);
  if (!found) co_return print_error(found.error());
  co_return ok(JsonText(pc::ble::to_json(*found)));
}

Answer printer_print(Bluetooth bluetooth, pc::PrinterTarget target, std::string doc) {
  body::printer::Transports transports;
  // Only the Bluetooth sender is set here; anything else in transports keeps its default.
  transports.ble = body::printer::ble_sender(std::move(bluetooth));
  auto work = body::printer::printer_print(std::move(target), std::move(doc), std::move(transports));
  auto done = co_await std::move(work);
  if (done) co_return ok(JsonText(nullptr));
  // The error is a variant. Once PrintError is ruled out, the rest is read as a string, so a
  // further alternative would make std::get throw and needs its own branch first.
  if (const auto* e = std::get_if<pc::PrintError>(&done.error())) co_return print_error(*e);
  co_return fail(std::get<std::string>(done.error()));
}

Answer html_to_pdf(Settings settings, std::string html) {
  auto work = body::receipt_pdf::html_to_pdf(std::move(html), settings->pdf);
  auto path = co_await std::move(work);
  if (!path) co_return fail(path.error());
  co_return ok(JsonText::string(*path));
}

Answer printer_load_image(platform::shell::App app, std::string url) {
  body::receipt_image::ImageSettings settings;
  // The folder is looked up when the lambda is called, so it holds its own copy of app. A failed
  // lookup becomes nullopt and its error is dropped.
  settings.cache_dir = [app]() -> std::optional<std::filesystem::path> {
    auto dir = app.cache_dir();
    if (!dir) return std::nullopt;
    return *dir;
  };
  auto work = body::receipt_image::printer_load_image(std::move(url), std::move(settings));
  auto image = co_await std::move(work);
  if (!image) co_return ok(JsonText(nullptr));
  co_return ok(JsonText::string(*image));
}

}  // namespace app_lib::commands::printer
