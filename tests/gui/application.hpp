#pragma once
// The application as kavdron-pos builds it, on the GTK backend: its own pages, its commands, its
// window-event handler and its access-control list, on monitors the test chooses (one wide X
// screen standing for several). A test target links it with its embedding of the application's
// pages, display_assets().
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/gtk/gtk_backend.hpp"
#include "platform/shell/invoke.hpp"
#include "tests/gui/display.hpp"
#include "tests/gui/xvfb_suite.hpp"

namespace kv_test::gui {

const platform::shell::gtk::EmbeddedAssets& display_assets();

class Application {
 public:
  explicit Application(std::vector<platform::shell::Monitor> monitors) : monitors_(std::move(monitors)) {}

  // Sees every page request first; true when the test has answered it itself.
  void intercept(std::function<bool(platform::shell::Invoke&)> handler) { intercept_ = std::move(handler); }

  // Builds the application and runs its event loop here while `drive` runs on a thread of its
  // own (run_driven); the loop's exit code.
  int run(const std::function<void(const platform::shell::App&)>& drive);

  // The backend of the run in progress; its windows are for the UI thread only.
  platform::shell::gtk::GtkBackend& backend() const { return *backend_; }

  // Runs `script` in the page of the window labelled `label` (on the UI thread); false when
  // there is no such window.
  bool run_script(const platform::shell::App& app, const std::string& label, std::string script) const;

 private:
  std::vector<platform::shell::Monitor> monitors_;
  std::function<bool(platform::shell::Invoke&)> intercept_;
  std::shared_ptr<platform::shell::gtk::GtkBackend> backend_;
};

// Monitors A and B, 1920x1080 each, side by side on the X screen of WideScreenTest.
inline const std::vector<platform::shell::Monitor> kTwoMonitors = {{"A", {1920, 1080}, {0, 0}, 1.0},
                                                                   {"B", {1920, 1080}, {1920, 0}, 1.0}};

inline constexpr char kWideScreen[] = "3840x1080x24";

// A suite of window tests on one private 3840x1080 X server, each test with a HOME of its own;
// skipped when no X server starts.
class WideScreenTest : public XvfbSuiteOn<kWideScreen> {
 protected:
  void SetUp() override;
  static const std::string& x_display() { return display(); }
};

// customer_display_sync with `args` as a page sends them: the answer's text, or "error " and
// the error's text.
std::string sync_display(const platform::shell::App& app, const std::string& args);

}  // namespace kv_test::gui
