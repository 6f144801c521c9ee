// The GTK backend on its own, under Xvfb: windows built from settings and placed in physical
// pixels, labels, window events, monitors, event order, custom schemes, the media scheme.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/src/commands/media.hpp"
#include "app/src/config/access_control.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/gtk/gtk_backend.hpp"
#include "platform/shell/gtk/native_window.hpp"
#include "platform/shell/invoke.hpp"
#include "tests/gui/driven.hpp"
#include "tests/gui/display.hpp"
#include "tests/gui/page_calls.hpp"
#include "tests/gui/program.hpp"
#include "tests/gui/webp.hpp"

namespace kv_test::gui {
const platform::shell::gtk::EmbeddedAssets& backend_pages();

namespace {

namespace shell = platform::shell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::gtk::GtkBackend;

struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;  // label, event name
  void add(const std::string& label, std::string_view name) {
    std::lock_guard lock(mu);
    seen.emplace_back(label, std::string(name));
  }
  int count(const std::string& label, const std::string& name) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& e : seen) n += e.first == label && e.second == name;
    return n;
  }
  bool has(const std::string& label, const std::string& name) { return count(label, name) > 0; }
};

class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "no X server";
    auto home = temp_dir("backend");
    use_display(xvfb_.display(), home);
  }

  // Builds the application, runs `drive` on a thread of its own and the event loop here until
  // `drive` returns. Returns the loop's exit code.
  int run(const std::function<void(const shell::App&)>& drive) {
    shell::gtk::GtkOptions options;
    options.app_scheme = "kavdron";
    options.bridge = {"__KAVDRON__", "kavdron"};
    options.assets = &backend_pages();
    options.content_security_policy = "default-src 'self'; connect-src 'self' kvtest: kvslow:; img-src 'self' kavdron-media:";
    backend_ = std::make_shared<GtkBackend>(options);
    shell::Builder builder(backend_);
    builder.invoke_handler([this](shell::Invoke& inv) {
      calls.add(inv.command, inv.window, inv.args.text());
      inv.reply.ok(nullptr);
      return true;
    });
    builder.on_window_event([this](const shell::Window& w, const shell::WindowEvent& e) { events.add(w.label(), e.name()); });
    builder.register_uri_scheme("kvtest", [this](const shell::App&, const shell::SchemeRequest& r) {
      {
        std::lock_guard lock(scheme_mu);
        scheme_requests.push_back(r);
      }
      if (r.uri.starts_with("kvtest://slow/")) {
        std::unique_lock lock(scheme_mu);
        scheme_cv.wait_for(lock, 30s, [this] { return slow_open; });
        return shell::SchemeResponse{200, {{"Content-Type", "application/octet-stream"}, {"Access-Control-Allow-Origin", "*"}},
                                     big_body()};
      }
      return shell::SchemeResponse{201, {{"Content-Type", "text/plain"}, {"X-Test", "yes"},
                                         {"Access-Control-Allow-Origin", "*"},
                                         {"Access-Control-Expose-Headers", "X-Test"}},
                                   "served " + r.method};
    });
    // Parks each request for the test to answer.
    builder.register_uri_scheme("kvslow", [this](const shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
      std::lock_guard lock(scheme_mu);
      parked.push_back(std::move(respond));
      scheme_cv.notify_all();
    });
    builder.register_uri_scheme("kavdron-media", &app_lib::commands::media::serve);
    shell::Context context;
    context.product_name = "Backend Test";
    context.identifier = "com.kavdron.backend-test";
    // The application folders come from the variables the application hands over.
    context.environment = {{"HOME", std::getenv("HOME")}};
    context.acl = app_lib::config::access_control();
    return run_driven(builder, context, drive);
  }

  // Waits until an X window titled `title` is mapped with the given geometry (any when w == 0).
  bool wait_window(const std::string& title, int x, int y, int w, int h) {
    for (int i = 0; i < 100; ++i) {
      for (const auto& found : windows_named(xvfb_.display(), title)) {
        if (w == 0 || (found.x == x && found.y == y && found.width == w && found.height == h)) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool wait_no_window(const std::string& title) {
    for (int i = 0; i < 100; ++i) {
      if (windows_named(xvfb_.display(), title).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static shell::WindowSettings settings(const std::string& label, const std::string& url = "index.html") {
    shell::WindowSettings s;
    s.label = label;
    s.url = url;
    s.title = "t-" + label;
    s.inner_size = shell::LogicalSize{300, 200};
    s.position = shell::LogicalPosition{10, 20};
    s.decorations = false;
    s.background = shell::Rgba{0x21, 0x25, 0x21, 0xff};
    return s;
  }

  // A parked kvslow request, waiting up to 20 s for one.
  std::optional<shell::SchemeResponder> next_parked() {
    std::unique_lock lock(scheme_mu);
    if (!scheme_cv.wait_for(lock, 20s, [this] { return !parked.empty(); })) return std::nullopt;
    std::optional<shell::SchemeResponder> r(std::move(parked.front()));
    parked.erase(parked.begin());
    return r;
  }
  void open_slow() {
    std::lock_guard lock(scheme_mu);
    slow_open = true;
    scheme_cv.notify_all();
  }
  // Returns once everything posted to the UI thread before the call has run.
  static void settle(const shell::App& app) {
    std::promise<void> ran;
    auto done = ran.get_future();
    ASSERT_TRUE(app.post([&ran] { ran.set_value(); }));
    done.wait();
  }

  // Large enough to arrive in several reads, with every byte value in it.
  static std::string big_body() {
    std::string s(300000, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
  }
  // As backend.js digests what it received.
  static long digest(const std::string& s) {
    long h = 0;
    for (unsigned char b : s) h = (h * 31 + b) % 1000003;
    return h;
  }

  static Xvfb xvfb_;
  std::shared_ptr<GtkBackend> backend_;
  PageCalls calls;
  Events events;
  std::mutex scheme_mu;
  std::condition_variable scheme_cv;
  std::vector<shell::SchemeRequest> scheme_requests;
  bool slow_open = false;
  std::vector<shell::SchemeResponder> parked;
};
Xvfb Backend::xvfb_;

TEST_F(Backend, WindowsAreBuiltPlacedInPhysicalPixelsAndDestroyed) {
  int code = run([&](const shell::App& app) {
    // Open throughout: the last window gone would end the loop.
    ASSERT_TRUE(app.build_window(settings("anchor")));
    auto hidden = settings("one");
    hidden.visible = false;
    auto w = app.build_window(hidden);
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_TRUE(wait_no_window("t-one")) << "a window created hidden is on screen";
    ASSERT_TRUE(w->show());
    EXPECT_TRUE(wait_window("t-one", 10, 20, 300, 200));

    ASSERT_TRUE(w->set_position({100, 50}));
    ASSERT_TRUE(w->set_size({400, 300}));
    EXPECT_TRUE(wait_window("t-one", 100, 50, 400, 300));

    auto monitor = w->current_monitor();
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(monitor->has_value());
    EXPECT_EQ((*monitor)->size, (shell::PhysicalSize{1280, 800}));
    EXPECT_EQ((*monitor)->position, (shell::PhysicalPosition{0, 0}));
    EXPECT_EQ((*monitor)->scale_factor, 1.0);
    auto all = app.available_monitors();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0], **monitor);
    EXPECT_TRUE((*all)[0].name.has_value()) << "the RandR output name";
    auto primary = app.primary_monitor();
    ASSERT_TRUE(primary && primary->has_value());
    EXPECT_EQ(**primary, **monitor);

    // The label is free at once: a new window may take it straight away.
    ASSERT_TRUE(w->destroy());
    EXPECT_FALSE(app.window("one"));
    EXPECT_FALSE(w->exists());
    EXPECT_FALSE(w->show());
    auto again = app.build_window(settings("one"));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(wait_window("t-one", 10, 20, 300, 200));
    EXPECT_FALSE(app.build_window(settings("one"))) << "two windows with one label";
    // Destroyed by the program: no "destroyed" event from the native side, one from the shell.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.count("one", "destroyed"), 1);
  });
  EXPECT_EQ(code, 7);
}

// GDK reads GDK_SCALE once, when it opens the display: ctest runs this in a process of its own.
TEST_F(Backend, AtScaleTwoMonitorsAndPlacementAreInPhysicalPixels) {
  if (gdk_display_get_default()) GTEST_SKIP() << "GDK is already open in this process";
  setenv("GDK_SCALE", "2", 1);
  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("anchor")));
    auto w = app.build_window(settings("scaled"));
    ASSERT_TRUE(w);
    // 300x200 logical at 10,20 is 600x400 X pixels at 20,40.
    EXPECT_TRUE(wait_window("t-scaled", 20, 40, 600, 400));
    ASSERT_TRUE(w->set_position({100, 50}));
    ASSERT_TRUE(w->set_size({400, 300}));
    EXPECT_TRUE(wait_window("t-scaled", 100, 50, 400, 300));
    auto all = app.available_monitors();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].size, (shell::PhysicalSize{1280, 800}));
    EXPECT_EQ((*all)[0].scale_factor, 2.0);
    auto on = w->current_monitor();
    ASSERT_TRUE(on && *on);
    EXPECT_EQ(**on, (*all)[0]);
  });
  unsetenv("GDK_SCALE");
  EXPECT_EQ(code, 7);
}

// What the page's window queries read: the window system's answer once the window is on screen,
// the settings before; the till window's label, as the access-control list grants them to it.
TEST_F(Backend, WindowQueriesAnswerWhatTheWindowSystemHas) {
  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("anchor")));
    auto hidden = settings("main", "index.html?mode=queries");
    hidden.visible = false;
    hidden.resizable = false;
    auto w = app.build_window(hidden);
    ASSERT_TRUE(w) << w.error().message;
    // The anchor's page says it is ready too; the queries' page must be listening before it is asked.
    bool listening = false;
    while (!listening) {
      auto ready = calls.next("ready");
      ASSERT_TRUE(ready);
      listening = (*ready)["href"].get<std::string>().ends_with("mode=queries");
    }
    auto before = w->state();
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_EQ(before->title, "t-main");
    EXPECT_FALSE(before->visible);
    EXPECT_EQ(before->inner_size, (shell::PhysicalSize{300, 200}));
    EXPECT_EQ(before->outer_position, (shell::PhysicalPosition{10, 20}));

    ASSERT_TRUE(w->show());
    ASSERT_TRUE(wait_window("t-main", 10, 20, 300, 200));
    ASSERT_TRUE(w->set_position({100, 50}));
    ASSERT_TRUE(w->set_size({400, 300}));
    ASSERT_TRUE(wait_window("t-main", 100, 50, 400, 300));
    // GTK hears of the new place from the X server after the window has moved there.
    std::optional<shell::WindowState> now;
    for (int i = 0; i < 100; ++i) {
      auto s = w->state();
      ASSERT_TRUE(s);
      now = *s;
      if (s->inner_position == shell::PhysicalPosition{100, 50} && s->inner_size == shell::PhysicalSize{400, 300}) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(now->visible);
    EXPECT_EQ(now->inner_position, (shell::PhysicalPosition{100, 50}));
    EXPECT_EQ(now->inner_size, (shell::PhysicalSize{400, 300}));
    // No window manager, no frame: the outer rectangle is the inner one.
    EXPECT_EQ(now->outer_position, now->inner_position);
    EXPECT_EQ(now->outer_size, now->inner_size);

    app.emit_to("main", "ask", nullptr);
    auto report = calls.next("report");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, nlohmann::json({{"title", "t-main"},
                                       {"inner_size", {{"width", 400}, {"height", 300}}},
                                       {"outer_size", {{"width", 400}, {"height", 300}}},
                                       {"inner_position", {{"x", 100}, {"y", 50}}},
                                       {"outer_position", {{"x", 100}, {"y", 50}}},
                                       {"is_visible", true},
                                       {"is_decorated", false},
                                       {"is_resizable", false},
                                       {"is_fullscreen", false},
                                       {"is_maximized", false},
                                       {"is_minimized", false}}));

    ASSERT_TRUE(w->set_fullscreen(true));
    auto full = w->state();
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->fullscreen) << "asked for, without a window manager to confirm it";
    ASSERT_TRUE(w->set_fullscreen(false));
    EXPECT_FALSE(w->state()->fullscreen);
  });
  EXPECT_EQ(code, 7);
}

TEST_F(Backend, AWindowTheUserClosesIsReportedAndTheLastOneEndsTheLoop) {
  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("keep")));
    ASSERT_TRUE(app.build_window(settings("close")));
    ASSERT_TRUE(wait_window("t-close", 0, 0, 0, 0));
    auto close = [&](const std::string& label) {
      auto id = app.window(label)->id();
      app.post([this, id] {
        if (auto* w = backend_->find(id)) gtk_window_close(GTK_WINDOW(w->widget()));
      });
    };
    close("close");
    for (int i = 0; i < 100 && !events.has("close", "destroyed"); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.count("close", "destroyed"), 1);
    EXPECT_FALSE(app.window("close"));
    EXPECT_TRUE(app.window("keep"));
    close("keep");
    // The loop ends by itself (exit code 0) before the driver's own exit(7).
    std::this_thread::sleep_for(1s);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(Backend, EventsReachThePageInTheOrderTheyWereSent) {
  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("ev")));
    auto ready = calls.next("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["href"], "kavdron://localhost/index.html");
    // From two threads, each in its own order; the page must see each thread's events in order.
    std::thread other([&] {
      for (int i = 0; i < 250; ++i) app.emit_to("ev", "seq", shell::JsonText(nlohmann::json{{"t", 1}, {"i", i}}));
    });
    for (int i = 0; i < 250; ++i) app.emit("seq", shell::JsonText(nlohmann::json{{"t", 0}, {"i", i}}));
    other.join();
    auto report = calls.next("report");
    ASSERT_TRUE(report);
    const auto& got = (*report)["got"];
    ASSERT_EQ(got.size(), 500u);
    int next[2] = {0, 0};
    for (const auto& e : got) {
      int t = e["t"];
      EXPECT_EQ(e["i"].get<int>(), next[t]) << "out of order in thread " << t;
      next[t] = e["i"].get<int>() + 1;
    }
  });
  EXPECT_EQ(code, 7);
}

// What the sync engine's events use: an emit to every window reaches each open page whole.
TEST_F(Backend, AnEventToEveryWindowReachesEachOfThem) {
  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("one")));
    ASSERT_TRUE(calls.next("ready"));
    ASSERT_TRUE(app.build_window(settings("two")));
    ASSERT_TRUE(calls.next("ready"));
    for (int i = 0; i < 500; ++i)
      app.emit("seq", shell::JsonText(nlohmann::json{{"t", 0}, {"i", i}, {"s", "a\"b\nc"}}));
    for (int window = 0; window < 2; ++window) {
      auto report = calls.next("report");
      ASSERT_TRUE(report) << "window " << window;
      const auto& got = (*report)["got"];
      ASSERT_EQ(got.size(), 500u);
      EXPECT_EQ(got[499]["i"], 499);
      EXPECT_EQ(got[0]["s"], "a\"b\nc");
    }
  });
  EXPECT_EQ(code, 7);
}

TEST_F(Backend, ACustomSchemeIsAnsweredByItsHandler) {
  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("sc", "index.html?mode=scheme")));
    auto report = calls.next("report");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, nlohmann::json({{"status", 201}, {"text", "served POST"}, {"header", "yes"}}));
    std::lock_guard lock(scheme_mu);
    ASSERT_FALSE(scheme_requests.empty());
    const auto& r = scheme_requests.back();
    EXPECT_EQ(r.uri, "kvtest://files/some/path?x=1");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "hello");
  });
  EXPECT_EQ(code, 7);
}

// The handler of the first request blocks until the page has had a command answered and a
// second request served; then its answer arrives whole.
TEST_F(Backend, ASlowSchemeHandlerLeavesThePageFreeAndItsAnswerArrivesWhole) {
  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("slow", "index.html?mode=slow")));
    EXPECT_TRUE(calls.next("ping")) << "the bridge waited for the scheme handler";
    auto fast = calls.next("fast");
    ASSERT_TRUE(fast) << "the second request waited for the first";
    EXPECT_EQ((*fast)["text"], "served GET");
    open_slow();
    auto report = calls.next("report");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, nlohmann::json({{"status", 200},
                                       {"length", big_body().size()},
                                       {"digest", digest(big_body())},
                                       {"order", {"fast", "slow"}}}));
  });
  EXPECT_EQ(code, 7);
}

TEST_F(Backend, AnAnswerForAWebViewThatHasGoneIsDiscarded) {
  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("anchor")));
    auto w = app.build_window(settings("gone", "index.html?mode=gone"));
    ASSERT_TRUE(w) << w.error().message;
    auto respond = next_parked();
    ASSERT_TRUE(respond);
    ASSERT_TRUE(w->destroy());
    settle(app);  // the web view is released
    respond->respond(shell::SchemeResponse{200, {{"Access-Control-Allow-Origin", "*"}}, "too late"});
    settle(app);  // the answer has been given to the request
    // The shell goes on serving requests.
    ASSERT_TRUE(app.build_window(settings("sc", "index.html?mode=scheme")));
    auto report = calls.next("report");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, nlohmann::json({{"status", 201}, {"text", "served POST"}, {"header", "yes"}}));
  });
  EXPECT_EQ(code, 7);
}

TEST_F(Backend, AnImageInThePageLoadsFromTheMediaCacheAndAMissingOneFails) {
  // A 3×2 WebP where the download worker would have put it.
  const std::string webp = tiny_webp();
  ASSERT_FALSE(webp.empty());
  const auto dir = fs::path(std::getenv("HOME")) / ".cache" / "com.kavdron.backend-test" / "kavdron_media" / "images" / "ab";
  fs::create_directories(dir);
  std::ofstream(dir / "cached.webp", std::ios::binary) << webp;

  int code = run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(settings("media", "index.html?mode=media")));
    auto report = calls.next("report");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, nlohmann::json({{"cached", {{"loaded", true}, {"width", 3}}},
                                       {"missing", {{"loaded", false}, {"width", 0}}}}));
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace kv_test::gui
