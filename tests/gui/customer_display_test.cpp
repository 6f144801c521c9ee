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
#include "platform/shell/gtk/gtk_backend.hpp"
#include "platform/shell/gtk/native_window.hpp"
#include "tests/gui/application.hpp"
#include "tests/gui/display.hpp"
#include "tests/gui/program.hpp"
#include "tests/gui/xwindows.hpp"

namespace kv_test::gui {
namespace {

namespace shell = platform::shell;
namespace cd = app_lib::commands::customer_display;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Kavdron customer display";

class CustomerDisplayWindow : public WideScreenTest {
 protected:
  int run(std::vector<shell::Monitor> monitors, const std::function<void(const shell::App&)>& drive) {
    application_ = std::make_unique<Application>(std::move(monitors));
    return application_->run(drive);
  }
  static std::string sync(const shell::App& app, const std::string& args) { return sync_display(app, args); }

  // The display windows once they have settled at `x`, `y` (all of them when none settles).
  std::vector<XWindow> displays_at(int x, int y) {
    std::vector<XWindow> found;
    for (int i = 0; i < 200; ++i) {
      found = x_windows(x_display(), kTitle);
      if (found.size() == 1 && found[0].x == x && found[0].y == y) return found;
      std::this_thread::sleep_for(25ms);
    }
    return found;
  }
  bool no_display() {
    for (int i = 0; i < 200; ++i) {
      if (x_windows(x_display(), kTitle).empty()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  bool main_window_up(const shell::App& app) {
    for (int i = 0; i < 200; ++i) {
      if (!x_windows(x_display(), "Kavdron").empty() && app.window("main")) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  std::unique_ptr<Application> application_;
};

TEST_F(CustomerDisplayWindow, OpensOnTheOtherMonitorAndFollowsTheTill) {
  std::mutex mu;
  std::vector<std::string> ready_from;
  int code = run(kTwoMonitors, [&](const shell::App& app) {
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
      auto now = x_windows(x_display(), kTitle);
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
      if (auto* w = application_->backend().find(id)) gtk_widget_destroy(w->widget());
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
    auto till = x_windows(x_display(), "Kavdron");
    ASSERT_EQ(till.size(), 1u);
    ASSERT_TRUE(send_delete(x_display(), till[0].id));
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
  int code = run({kTwoMonitors[0]}, [&](const shell::App& app) {
    ASSERT_TRUE(main_window_up(app));
    EXPECT_EQ(sync(app, R"({"enabled":true,"screen":null})"), R"({"open":false,"screenId":null})");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(x_windows(x_display(), kTitle).empty());
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace kv_test::gui
