/*
 * Exercises the customer display commands against a fake backend, from the plain id and label
 * functions up to overlapping calls. One fixture builds an app whose main window plays the till; a
 * derived one adds three monitors and runs the sync command on a second thread while the test
 * thread acts as the UI thread. Tests set up a situation through the fake's monitors and failure
 * switches, and read the outcome from its open windows and operation log. Work posted to the
 * backend is drained before its effects are checked.
 */
#include "app/src/commands/customer_display.hpp"

#include <gtest/gtest.h>

#include "app/src/lib/dispatch.hpp"
#include "app/tests/fake_backend.hpp"
#include "app/tests/row_call.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/builder.hpp"

#include <atomic>
#include <thread>

namespace {

using namespace app_test;
namespace cd = app_lib::commands::customer_display;

// Scale 1.0 makes logical and physical coordinates equal, which the position comparison in
// screen_id_of relies on.
Monitor monitor(std::optional<std::string> name, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  return Monitor{std::move(name), {w, h}, {x, y}, 1.0};
}

// A blank name falls back to width, height and position in physical pixels, with the minus sign
// kept: 1920 by 1080 at x -1920 gives 1920x1080@-1920,0. The U+3000 case needs a trim that knows
// Unicode spaces, not just ASCII ones.
TEST(ScreenId, NamedMonitorsKeepTheirNameElseSizeAndPosition) {
  struct Case {
    Monitor m;
    std::string id;
  } cases[] = {
      {monitor("DELL U2720Q", 3840, 2160, 0, 0), "DELL U2720Q"},
      {monitor(" Side ", 1920, 1080, 0, 0), " Side "},  // the test trims, the id does not
      {monitor("   ", 1920, 1080, -1920, 0), "1920x1080@-1920,0"},
      {monitor("\u3000\t", 1280, 1024, 0, -1024), "1280x1024@0,-1024"},
      {monitor("", 800, 600, 10, 20), "800x600@10,20"},
      {monitor(std::nullopt, 2880, 1800, 1440, 0), "2880x1800@1440,0"},
  };
  for (const auto& c : cases) EXPECT_EQ(cd::screen_id(c.m), c.id);
}

TEST(Screens, LabelsAndTillFlag) {
  std::vector<Monitor> list = {monitor("Main", 1920, 1080, 0, 0), monitor(std::nullopt, 1280, 800, 1920, 0),
                               monitor("  ", 1024, 768, -1024, 0)};
  // The second argument is the till monitor's id. An unnamed monitor gets its one-based place in
  // the list as label, hence Screen 2 for the second; a name of spaces stays as the label although
  // the id ignores it. The dump is compared as text, so the key order counts as well.
  auto out = cd::screens(list, std::string("1280x800@1920,0"));
  EXPECT_EQ(out.dump(),
            R"([{"id":"Main","label":"Main","width":1920,"height":1080,"isTill":false},)"
            R"({"id":"1280x800@1920,0","label":"Screen 2","width":1280,"height":800,"isTill":true},)"
            R"({"id":"1024x768@-1024,0","label":"  ","width":1024,"height":768,"isTill":false}])");

  // Two monitors with one name share the id, so both are the till's.
  auto twins = cd::screens({monitor("LG", 1920, 1080, 0, 0), monitor("LG", 1920, 1080, 1920, 0)}, std::string("LG"));
  EXPECT_TRUE(twins[0]["isTill"].get<bool>());
  EXPECT_TRUE(twins[1]["isTill"].get<bool>());

  auto unknown = cd::screens(list, std::nullopt);
  for (const auto& s : unknown) EXPECT_FALSE(s["isTill"].get<bool>());
  EXPECT_EQ(cd::screens({}, std::nullopt).dump(), "[]");
}

class CustomerDisplay : public ::testing::Test {
 protected:
  // State and handlers go to the builder before build(), as in the real start-up. A failed ASSERT
  // here makes the test framework skip the test body, so tests can use app and main_id unchecked.
  void SetUp() override {
    Builder b(backend);
    b.manage(std::make_shared<cd::CustomerDisplayState>());
    b.on_window_event(cd::close_with_main);
    b.invoke_handler([](Invoke& inv) { return app_lib::dispatch::dispatch(inv); });
    Context ctx;
    ctx.identifier = "com.kavdron.pos.test";
    ctx.windows.push_back(window_settings("main"));
    auto built = b.build(std::move(ctx));
    ASSERT_TRUE(built);
    app = *built;
    main_id = app.window("main")->id();
  }
  // Posted work holds the application; let none outlive the test.
  void TearDown() override { backend->drain(); }

  std::pair<bool, std::string> screens() {
    // The answer is read right after handle_invoke, which works because this command answers
    // synchronously; count also catches a second reply.
    Answer answer;
    app.handle_invoke(Invoke(1, "customer_display_screens", "{}", "main", app, answer.reply()));
    EXPECT_EQ(answer.count, 1) << "answered before the dispatcher returns";
    return {answer.ok, answer.value};
  }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  App app;
  WindowId main_id = 0;
};

TEST_F(CustomerDisplay, MarksTheMonitorThatHoldsTheTillWindow) {
  auto& m = *backend->monitors;
  m.list = {monitor("Built-in", 2560, 1600, 0, 0), monitor(std::nullopt, 1920, 1080, 2560, 0)};
  m.primary_monitor = m.list[0];
  // The window sits on the second monitor while the first is primary, so a lookup that took the
  // primary monitor would mark the wrong entry.
  m.window_on[main_id] = m.list[1];
  EXPECT_EQ(screens(), std::make_pair(true, std::string(
      R"([{"id":"Built-in","label":"Built-in","width":2560,"height":1600,"isTill":false},)"
      R"({"id":"1920x1080@2560,0","label":"Screen 2","width":1920,"height":1080,"isTill":true}])")));
}

TEST_F(CustomerDisplay, FallsBackToThePrimaryMonitorThenToNone) {
  auto& m = *backend->monitors;
  m.list = {monitor("A", 100, 100, 0, 0), monitor("B", 100, 100, 100, 0)};
  m.primary_monitor = m.list[1];
  m.fail_current = true;
  // The lookup by window fails, which leaves the primary monitor B as the till's. With the primary
  // reset as well, the command still succeeds and no entry is marked.
  auto [ok, primary] = screens();
  ASSERT_TRUE(ok);
  EXPECT_NE(primary.find(R"("id":"B","label":"B","width":100,"height":100,"isTill":true)"), std::string::npos) << primary;

  m.primary_monitor.reset();
  auto [ok2, none] = screens();
  ASSERT_TRUE(ok2);
  EXPECT_EQ(none.find("\"isTill\":true"), std::string::npos) << none;
}

TEST_F(CustomerDisplay, OneMonitorHoldingTheTill) {
  auto& m = *backend->monitors;
  m.list = {monitor(std::nullopt, 1920, 1080, 0, 0)};
  m.window_on[main_id] = m.list[0];
  EXPECT_EQ(screens().second, R"([{"id":"1920x1080@0,0","label":"Screen 1","width":1920,"height":1080,"isTill":true}])");
}

TEST_F(CustomerDisplay, FailsWithoutTheTillWindowOrTheMonitorList) {
  backend->monitors->fail_list = true;
  EXPECT_EQ(screens(), std::make_pair(false, JsonText::string("monitor list unavailable").text()));

  backend->monitors->fail_list = false;
  backend->monitors->list = {monitor("A", 1, 1, 0, 0)};
  ASSERT_TRUE(app.window("main")->destroy());
  EXPECT_EQ(screens(), std::make_pair(false, JsonText::string("The till window isn't open").text()));
}

TEST_F(CustomerDisplay, DestroyingMainClosesTheCustomerDisplay) {
  auto state = app.state<cd::CustomerDisplayState>();
  ASSERT_TRUE(app.build_window(window_settings("customer-display")));
  ASSERT_TRUE(app.build_window(window_settings("receipt-1")));
  state->set("B");

  // Another window going away changes nothing.
  ASSERT_TRUE(app.window("receipt-1")->destroy());
  // Runs whatever the event posted, so a close wrongly triggered by receipt-1 would show in the
  // next checks.
  backend->drain();
  EXPECT_TRUE(app.window("customer-display"));
  EXPECT_EQ(state->get(), std::optional<std::string>("B"));

  // The user closes the till window: the native window is gone, then reported.
  backend->open.erase(main_id);
  app.handle_window_event(main_id, WindowEventKind::Destroyed);
  backend->drain();
  EXPECT_FALSE(app.window("main"));
  EXPECT_FALSE(app.window("customer-display"));
  EXPECT_EQ(backend->open.size(), 0u);
  EXPECT_EQ(state->get(), std::nullopt);
}

TEST_F(CustomerDisplay, ADestroyedLabelIsFreeAtOnce) {
  auto first = app.build_window(window_settings("customer-display"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->destroy());
  auto second = app.build_window(window_settings("customer-display"));
  ASSERT_TRUE(second);
  // Both windows carry one label, so the id is what tells them apart: the stale handle and the
  // late event name the first id and must not touch the second window.
  EXPECT_NE(first->id(), second->id());
  EXPECT_FALSE(first->show()) << "the old handle no longer reaches a window";
  // A late report about the old window leaves the new one alone.
  app.handle_window_event(first->id(), WindowEventKind::Destroyed);
  EXPECT_TRUE(app.window("customer-display"));
}

// ---- customer_display_sync ----

class DisplaySync : public CustomerDisplay {
 protected:
  // Three monitors side by side, A at x 0, B at 1920 and C at 3840, with the till on A. The log is
  // cleared last so that the creation of main does not appear in a test's operations.
  void SetUp() override {
    CustomerDisplay::SetUp();
    auto& m = *backend->monitors;
    m.list = {monitor("A", 1920, 1080, 0, 0), monitor("B", 1920, 1080, 1920, 0), monitor("C", 1280, 1024, 3840, 0)};
    m.primary_monitor = m.list[0];
    m.window_on[main_id] = m.list[0];
    backend->ops.clear();
  }

  // The command as the dispatcher runs it, on the runtime, while this thread is the UI thread.
  std::pair<bool, std::string> sync(const std::string& args) {
    std::atomic<bool> done{false};
    platform::shell::CommandResult result = platform::shell::ok(nullptr);
    std::thread task([&] {
      result = app_test::call_row("customer_display_sync", args, app);
      done = true;
    });
    // The command can wait for work it posted to the UI thread. Joining at once would stop this
    // thread from running that work and both would wait forever, so it drains until the command
    // has finished.
    while (!done) {
      backend->drain();
      std::this_thread::yield();
    }
    task.join();
    backend->drain();
    if (result) return {true, result->text()};
    return {false, nlohmann::json::parse(result.error().text()).get<std::string>()};
  }
  static std::pair<bool, std::string> open_on(const std::string& id) {
    return {true, R"({"open":true,"screenId":")" + id + R"("})"};
  }
  static std::pair<bool, std::string> closed() { return {true, R"({"open":false,"screenId":null})"}; }
  std::optional<WindowId> display_id() {
    auto w = app.window("customer-display");
    if (!w) return std::nullopt;
    return w->id();
  }
  std::optional<std::string> stored() { return app.state<cd::CustomerDisplayState>()->get(); }
  // The screen the display window was built for, by its logical place.
  std::optional<std::string> screen_id_of(WindowId id) {
    // Compares a logical place with physical ones, which holds for monitors at scale 1.0. open.at
    // throws if the window does not exist.
    for (const auto& m : backend->monitors->list)
      if (backend->open.at(id).position == LogicalPosition{double(m.position.x), double(m.position.y)})
        return cd::screen_id(m);
    return std::nullopt;
  }
};

TEST_F(DisplaySync, OpensOnTheFirstOtherMonitorWithTheDisplaysSettings) {
  EXPECT_EQ(sync(R"({"enabled":true,"screen":null})"), open_on("B"));
  auto id = display_id();
  ASSERT_TRUE(id);
  const auto& s = backend->open.at(*id);
  EXPECT_EQ(s.url, "customer-display");
  EXPECT_EQ(s.title, "Kavdron customer display");
  EXPECT_EQ(s.inner_size, (LogicalSize{1920, 1080}));
  EXPECT_EQ(s.position, (LogicalPosition{1920, 0}));
  EXPECT_FALSE(s.resizable);
  EXPECT_FALSE(s.decorations);
  // These are the settings at creation: the window is built hidden and shown later by a separate
  // operation, so false is right even though it has been shown by now.
  EXPECT_FALSE(s.visible);
  EXPECT_FALSE(s.focused);
  EXPECT_FALSE(s.webview_focused);
  EXPECT_FALSE(s.focusable);
  EXPECT_EQ(s.background, (Rgba{0x21, 0x25, 0x21, 0xff}));
  const std::string n = std::to_string(*id);
  // The order keeps the change of place out of sight: the window moves to its monitor, takes its
  // size and goes full screen while hidden, and show comes last.
  EXPECT_EQ(backend->ops, (std::vector<std::string>{"create " + n, "position " + n + " 1920,0",
                                                     "size " + n + " 1920x1080", "fullscreen " + n, "show " + n}));
  EXPECT_EQ(stored(), "B");

  // The same request leaves the window alone.
  backend->ops.clear();
  EXPECT_EQ(sync(R"({"enabled":true})"), open_on("B"));
  EXPECT_EQ(display_id(), id);
  EXPECT_TRUE(backend->ops.empty());

  // Another screen: the old window goes, a new one comes.
  EXPECT_EQ(sync(R"({"enabled":true,"screen":"C"})"), open_on("C"));
  ASSERT_TRUE(display_id());
  EXPECT_NE(display_id(), id);
  // The old window goes first, because both use the label customer-display and a label has to be
  // free before it is used again.
  EXPECT_EQ(backend->ops.front(), "destroy " + n);
  EXPECT_EQ(backend->open.size(), 2u);
  EXPECT_EQ(stored(), "C");

  EXPECT_EQ(sync(R"({"enabled":false,"screen":"C"})"), closed());
  EXPECT_FALSE(display_id());
  EXPECT_EQ(backend->open.size(), 1u);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(sync(R"({"enabled":false})"), closed());
}

TEST_F(DisplaySync, ChoosesTheTarget) {
  auto& m = *backend->monitors;
  // The till's own screen or an unknown one: the first other monitor.
  EXPECT_EQ(sync(R"({"enabled":true,"screen":"A"})"), open_on("B"));
  EXPECT_EQ(sync(R"({"enabled":true,"screen":"nowhere"})"), open_on("B"));
  // The till's monitor unknown: every monitor is a candidate.
  m.fail_current = true;
  m.primary_monitor.reset();
  // With neither the window's monitor nor a primary one to go by, A is no longer ruled out and is
  // first in the list.
  EXPECT_EQ(sync(R"({"enabled":true})"), open_on("A"));
  m.fail_current = false;
  // One monitor left, the till's: closed, whatever the screen asked for.
  m.list = {m.list[0]};
  // The till is found on A again, so A is ruled out even when asked for by name, and the display
  // opened on it above has to go.
  EXPECT_EQ(sync(R"({"enabled":true,"screen":"A"})"), closed());
  EXPECT_FALSE(display_id());
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(DisplaySync, LogicalSettingsComeFromTheMonitorsScale) {
  auto& m = *backend->monitors;
  // At scale 2.0 the physical 2880x1800 at x 1440 becomes 1440x900 at x 720 in the creation
  // settings. The id and the later position and size operations stay physical. ops[0] is the
  // creation, so those two are entries 1 and 2.
  m.list[1] = Monitor{std::nullopt, {2880, 1800}, {1440, 0}, 2.0};
  EXPECT_EQ(sync(R"({"enabled":true})"), open_on("2880x1800@1440,0"));
  auto id = *display_id();
  EXPECT_EQ(backend->open.at(id).inner_size, (LogicalSize{1440, 900}));
  EXPECT_EQ(backend->open.at(id).position, (LogicalPosition{720, 0}));
  const std::string n = std::to_string(id);
  EXPECT_EQ(backend->ops[1], "position " + n + " 1440,0");
  EXPECT_EQ(backend->ops[2], "size " + n + " 2880x1800");
}

TEST_F(DisplaySync, AWindowGoneBehindTheProgramsBackOrAMonitorUnpluggedIsRebuilt) {
  ASSERT_EQ(sync(R"({"enabled":true,"screen":"C"})"), open_on("C"));
  auto first = *display_id();
  backend->open.erase(first);
  app.handle_window_event(first, WindowEventKind::Destroyed);
  backend->drain();
  // The stored id alone would suggest that C is still in use, so the next call has to check that
  // the window exists.
  EXPECT_EQ(stored(), "C") << "the state keeps its id";
  EXPECT_EQ(sync(R"({"enabled":true,"screen":"C"})"), open_on("C"));
  ASSERT_TRUE(display_id());
  EXPECT_NE(*display_id(), first);

  // C unplugged: the first remaining candidate; then none.
  auto& m = *backend->monitors;
  // Drops C, the last entry; the second pop drops B and leaves only the till's A, so no candidate
  // remains.
  m.list.pop_back();
  EXPECT_EQ(sync(R"({"enabled":true,"screen":"C"})"), open_on("B"));
  m.list.pop_back();
  EXPECT_EQ(sync(R"({"enabled":true,"screen":"C"})"), closed());
  EXPECT_EQ(backend->open.size(), 1u);
}

TEST_F(DisplaySync, FailuresAnswerTheirTextsAndLeaveTheStateEmpty) {
  auto& m = *backend->monitors;
  m.fail_list = true;
  EXPECT_EQ(sync(R"({"enabled":true})"), std::make_pair(false, std::string("monitor list unavailable")));
  m.fail_list = false;

  backend->fail_create = true;
  EXPECT_EQ(sync(R"({"enabled":true})"),
            std::make_pair(false, std::string("Couldn't open the customer display: refused")));
  EXPECT_FALSE(display_id());
  backend->fail_create = false;

  backend->fail_show = true;
  EXPECT_EQ(sync(R"({"enabled":true})"),
            std::make_pair(false, std::string("Couldn't show the customer display: refused")));
  auto hidden = display_id();
  EXPECT_TRUE(hidden) << "the built window stays, hidden";
  // A window that was built but not shown does not count as open; with no stored id the next call
  // replaces it instead of leaving it hidden.
  EXPECT_EQ(stored(), std::nullopt);
  backend->fail_show = false;

  // A failed full screen is logged and the window shown; the hidden one is rebuilt.
  backend->fail_fullscreen = true;
  {
    platform::log::Capture log;
    EXPECT_EQ(sync(R"({"enabled":true})"), open_on("B"));
    EXPECT_TRUE(log.contains("customer_display: fullscreen failed: refused"));
  }
  EXPECT_NE(display_id(), hidden);
  backend->fail_fullscreen = false;

  // A failed removal is logged and the state cleared all the same.
  backend->fail_destroy = true;
  {
    platform::log::Capture log;
    EXPECT_EQ(sync(R"({"enabled":false})"), closed());
    bool warned = false;
    for (const auto& r : log.records())
      warned |= r.level == platform::log::Level::Warn && r.target == "app_lib::commands::customer_display" &&
                r.message == "customer_display: close failed: refused";
    EXPECT_TRUE(warned);
  }
  EXPECT_EQ(stored(), std::nullopt);
  backend->fail_destroy = false;

  ASSERT_TRUE(app.window("main")->destroy());
  backend->drain();
  EXPECT_EQ(sync(R"({"enabled":true})"), std::make_pair(false, std::string("The till window isn't open")));
}

TEST_F(DisplaySync, ArgumentsAreReadAsThePageSendsThem) {
  EXPECT_EQ(sync(R"({"screen":"x"})"),
            std::make_pair(false, std::string("invalid args `enabled` for command `customer_display_sync`: "
                                              "command customer_display_sync missing required key enabled")));
  // A screen of the wrong type is an error rather than being treated as absent, and no window is
  // opened.
  EXPECT_FALSE(sync(R"({"enabled":true,"screen":1})").first);
  EXPECT_FALSE(display_id());
}

TEST_F(DisplaySync, OverlappingCallsNeverBuildTwoWindowsOrStoreAnotherScreen) {
  // Repeated because the overlap differs from run to run. A round leaves its display open, so
  // later rounds also start from an existing window.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> done{0};
    std::vector<std::thread> calls;
    for (const char* screen : {"B", "C", "B", "C"}) {
      calls.emplace_back([&, screen] {
        (void)app_test::call_row("customer_display_sync",
                                 std::string(R"({"enabled":true,"screen":")") + screen + "\"}", app);
        ++done;
      });
    }
    while (done < 4) {
      backend->drain();
      std::this_thread::yield();
    }
    for (auto& t : calls) t.join();
    backend->drain();
    auto id = display_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(backend->open.size(), 2u) << "main and one display";
    // Either screen may win, so the test does not expect B or C, only that the stored id matches
    // the window that is really there.
    EXPECT_EQ(stored(), screen_id_of(*id));
  }
}

}  // namespace
