/*
 * Puts the application together on the GTK backend for window tests: backend options first, then
 * the builder with its state and handlers, then the context with window and access rules, all
 * handed to run_driven. The backend is kept in a member so that run_script can reach the windows
 * of the same run while the test drives it.
 */
#include "tests/gui/application.hpp"

#include <cstdlib>

#include "app/src/commands/customer_display.hpp"
#include "app/src/config/access_control.hpp"
#include "app/src/config/security.hpp"
#include "app/src/config/settings.hpp"
#include "app/src/config/windows.hpp"
#include "app/src/lib/dispatch.hpp"
#include "app/tests/row_call.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/gtk/native_window.hpp"
#include "tests/gui/driven.hpp"
#include "tests/gui/program.hpp"

namespace kv_test::gui {

namespace shell = platform::shell;
namespace cd = app_lib::commands::customer_display;

int Application::run(const std::function<void(const shell::App&)>& drive) {
  shell::gtk::GtkOptions options;
  options.app_scheme = std::string(app_lib::config::settings::kAppScheme);
  options.bridge = {std::string(app_lib::config::settings::kBridgeObject),
                    std::string(app_lib::config::settings::kBridgeChannel)};
  options.assets = &display_assets();
  options.content_security_policy = app_lib::config::content_security_policy();
  options.monitors = monitors_;
  backend_ = std::make_shared<shell::gtk::GtkBackend>(options);
  shell::Builder builder(backend_);
  builder.manage(std::make_shared<cd::CustomerDisplayState>());
  builder.on_window_event(cd::close_with_main);
  // The interceptor is copied into the handler, so one set after run() has started has no effect
  // on that run. It is tested before the call because an empty std::function throws, and a true
  // from it keeps the request from dispatch.
  builder.invoke_handler([intercept = intercept_](shell::Invoke& inv) {
    if (intercept && intercept(inv)) return true;
    return app_lib::dispatch::dispatch(inv);
  });
  shell::Context context;
  context.product_name = "Kavdron POS";
  context.identifier = "com.kavdron.pos.display-test";
  context.windows.push_back(app_lib::config::main_window());
  context.acl = app_lib::config::access_control();
  return run_driven(builder, context, drive);
}

bool Application::run_script(const shell::App& app, const std::string& label, std::string script) const {
  auto window = app.window(label);
  if (!window) return false;
  // The script runs later on the UI thread, so the lambda owns everything it needs. It carries the
  // window's id and looks it up again, because the window may be gone by then; the script is then
  // silently dropped, so a true result does not prove that it ran.
  return app.post([backend = backend_, id = window->id(), script = std::move(script)] {
    if (auto* w = backend->find(id)) w->run_script(script);
  });
}

void WideScreenTest::SetUp() {
  XvfbSuiteOn::SetUp();
  // A skip in the base SetUp only returns from that function, so without this check the test would
  // go on to use a display that never started.
  if (IsSkipped()) return;
  use_display(x_display(), temp_dir("home"));
}

// Folds success and failure into one string, so a test can compare either outcome with a single
// expectation.
std::string sync_display(const shell::App& app, const std::string& args) {
  auto r = app_test::call_row("customer_display_sync", args, app);
  return r ? r->text() : "error " + r.error().text();
}

}  // namespace kv_test::gui
