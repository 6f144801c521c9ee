// The customer display in real windows under Xvfb: one 3840x1080 X screen standing for two
// monitors A and B side by side, the application's own pages, and its commands.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/src/commands/customer_display.hpp"
#include "app/src/config/access_control.hpp"
#include "app/src/config/security.hpp"
#include "app/src/config/settings.hpp"
#include "app/src/config/windows.hpp"
#include "app/src/lib/dispatch.hpp"
#include "app/tests/row_call.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/gtk/gtk_backend.hpp"
#include "platform/shell/gtk/native_window.hpp"
#include "tests/gui/display.hpp"
#include "tests/gui/driven.hpp"
#include "tests/gui/program.hpp"
#include "tests/gui/xwindows.hpp"

namespace kv_test::gui {
const platform::shell::gtk::EmbeddedAssets& display_assets();

namespace {

namespace shell = platform::shell;
namespace cd = app_lib::commands::customer_display;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Kavdron customer display";

class CustomerDisplayWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new Xvfb("3840x1080x24"); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (xvfb_->display().empty()) GTEST_SKIP() << "no X server";
    auto home = temp_dir("customer-display");
    use_display(xvfb_->display(), home);
  }

  // The application as the program builds it, on `monitors`; `drive` runs on a thread of its
  // own while the event loop runs here.
  int run(std::vector<shell::Monitor> monitors, const std::function<void(const shell::App&)>& drive) {
    shell::gtk::GtkOptions options;
    options.app_scheme = std::string(app_lib::config::settings::kAppScheme);
    options.bridge = {std::string(app_lib::config::settings::kBridgeObject),
                      std::string(app_lib::config::settings::kBridgeChannel)};
    options.assets = &display_assets();
    options.content_security_policy = app_lib::config::content_security_policy();
    options.monitors = std::move(monitors);
    backend_ = std::make_shared<shell::gtk::GtkBackend>(options);
    shell::Builder builder(backend_);
    builder.manage(std::make_shared<cd::CustomerDisplayState>());
    builder.on_window_event(cd::close_with_main);
    builder.invoke_handler([](shell::Invoke& inv) { return app_lib::dispatch::dispatch(inv); });
    shell::Context context;
    context.product_name = "Kavdron POS";
    context.identifier = "com.kavdron.pos.display-test";
    context.windows.push_back(app_lib::config::main_window());
    context.acl = app_lib::config::access_control();
    return run_driven(builder, context, drive);
  }

  static std::string sync(const shell::App& app, const std::string& args) {
    auto r = app_test::call_row("customer_display_sync", args, app);
    return r ? r->text() : "error " + r.error().text();
  }

  // The display windows once they have settled at `x`, `y` (all of them when none settles).
  std::vector<XWindow> displays_at(int x, int y) {
    std::vector<XWindow> found;
    for (int i = 0; i < 200; ++i) {
      found = x_windows(xvfb_->display(), kTitle);
      if (found.size() == 1 && found[0].x == x && found[0].y == y) return found;
      std::this_thread::sleep_for(25ms);
    }
    return found;
  }
  bool no_display() {
    for (int i = 0; i < 200; ++i) {
      if (x_windows(xvfb_->display(), kTitle).empty()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  bool main_window_up(const shell::App& app) {
    for (int i = 0; i < 200; ++i) {
      if (!x_windows(xvfb_->display(), "Kavdron").empty() && app.window("main")) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  static Xvfb* xvfb_;
  std::shared_ptr<shell::gtk::GtkBackend> backend_;
};
Xvfb* CustomerDisplayWindow::xvfb_ = nullptr;

const std::vector<shell::Monitor> kTwo = {{"A", {1920, 1080}, {0, 0}, 1.0}, {"B", {1920, 1080}, {1920, 0}, 1.0}};

TEST_F(CustomerDisplayWindow, OpensOnTheOtherMonitorAndFollowsTheTill) {
  std::mutex mu;
  std::vector<std::string> ready_from;
  int code = run(kTwo, [&](const shell::App& app) {
    ASSERT_TRUE(main_window_up(app));
    app.listen("customer-display://ready", [&](const shell::Event& e) {
      std::lock_guard lock(mu);
      ready_from.push_back(e.source.value_or("?"));
    });
    EXPECT_EQ(sync(app, R"({"enabled":true,"screen":null})"), R"({"open":true,"screenId":"B"})");
    auto shown = displays_at(1920, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, 1920);
    EXPECT_EQ(shown[0].height, 1080);
    EXPECT_TRUE(shown[0].undecorated);
    EXPECT_EQ(shown[0].input, false) << "the display takes no focus";
    // Painted once mapped: the window's and the page's background alike.
    unsigned pixel = shown[0].pixel;
    for (int i = 0; i < 200 && pixel != 0x212521u; ++i) {
      std::this_thread::sleep_for(25ms);
      auto now = x_windows(xvfb_->display(), kTitle);
      if (now.size() == 1) pixel = now[0].pixel;
    }
    EXPECT_EQ(pixel, 0x212521u);

    // The page says it is ready, to the till.
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mu);
        if (!ready_from.empty()) break;
      }
      std::this_thread::sleep_for(25ms);
    }
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(ready_from, std::vector<std::string>{"customer-display"});
    }

    // Asked again: the same X window. The till's own screen: the other one still.
    EXPECT_EQ(sync(app, R"({"enabled":true,"screen":"B"})"), R"({"open":true,"screenId":"B"})");
    EXPECT_EQ(sync(app, R"({"enabled":true,"screen":"A"})"), R"({"open":true,"screenId":"B"})");
    auto again = displays_at(1920, 0);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, shown[0].id);

    // Removed behind the program's back: the next call builds it anew.
    auto id = app.window("customer-display")->id();
    app.post([this, id] {
      if (auto* w = backend_->find(id)) gtk_widget_destroy(w->widget());
    });
    ASSERT_TRUE(no_display());
    EXPECT_EQ(sync(app, R"({"enabled":true})"), R"({"open":true,"screenId":"B"})");
    auto rebuilt = displays_at(1920, 0);
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_NE(rebuilt[0].id, shown[0].id);

    EXPECT_EQ(sync(app, R"({"enabled":false})"), R"({"open":false,"screenId":null})");
    EXPECT_TRUE(no_display());

    // The user closes the till window: the display goes with it.
    EXPECT_EQ(sync(app, R"({"enabled":true})"), R"({"open":true,"screenId":"B"})");
    ASSERT_EQ(displays_at(1920, 0).size(), 1u);
    auto till = x_windows(xvfb_->display(), "Kavdron");
    ASSERT_EQ(till.size(), 1u);
    ASSERT_TRUE(send_delete(xvfb_->display(), till[0].id));
    EXPECT_TRUE(no_display());
    EXPECT_EQ(app.state<cd::CustomerDisplayState>()->get(), std::nullopt);
  });
  EXPECT_EQ(code, 0) << "the last window closed ends the program";
}

TEST_F(CustomerDisplayWindow, AScaledMonitorGetsItsLogicalSize) {
  // 2880x1800 at scale 2 beside the till: logical 1440x900 at 720,0, then placed in physical
  // pixels; on this unscaled X screen the window covers 1440,0 to 4320,1800, cut by the screen.
  std::vector<shell::Monitor> monitors = {{"A", {1440, 1080}, {0, 0}, 1.0},
                                          {std::nullopt, {2880, 1800}, {1440, 0}, 2.0}};
  int code = run(monitors, [&](const shell::App& app) {
    ASSERT_TRUE(main_window_up(app));
    EXPECT_EQ(sync(app, R"({"enabled":true})"), R"({"open":true,"screenId":"2880x1800@1440,0"})");
    auto shown = displays_at(1440, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, 2880);
    EXPECT_EQ(shown[0].height, 1800);
  });
  EXPECT_EQ(code, 7);
}

TEST_F(CustomerDisplayWindow, OneMonitorLeavesTheDisplayClosed) {
  int code = run({kTwo[0]}, [&](const shell::App& app) {
    ASSERT_TRUE(main_window_up(app));
    EXPECT_EQ(sync(app, R"({"enabled":true,"screen":null})"), R"({"open":false,"screenId":null})");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(x_windows(xvfb_->display(), kTitle).empty());
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace kv_test::gui
