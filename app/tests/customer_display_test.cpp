#include "app/src/commands/customer_display.hpp"

#include <gtest/gtest.h>

#include "app/src/lib/dispatch.hpp"
#include "app/tests/fake_backend.hpp"
#include "platform/shell/builder.hpp"

namespace {

using namespace app_test;
namespace cd = app_lib::commands::customer_display;

Monitor monitor(std::optional<std::string> name, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  return Monitor{std::move(name), {w, h}, {x, y}, 1.0};
}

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
  EXPECT_NE(first->id(), second->id());
  EXPECT_FALSE(first->show()) << "the old handle no longer reaches a window";
  // A late report about the old window leaves the new one alone.
  app.handle_window_event(first->id(), WindowEventKind::Destroyed);
  EXPECT_TRUE(app.window("customer-display"));
}

}  // namespace
