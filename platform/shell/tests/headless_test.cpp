/*
 * Exercises the window shell end to end on the headless backend, which keeps windows in memory and
 * lets a test send requests the way a page would. Built assembles an App and its backend; a test
 * then queries the backend's records, or starts a second thread that plays the page. Where the
 * loop is needed, run is called on the test's own thread and returns the code given to exit, so
 * that thread counts as the UI thread. Results cross threads through promises or through locals
 * that are read only after run and join.
 */
#include "platform/shell/headless/headless.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/shell/builder.hpp"

namespace {

using namespace platform::shell;
using headless::HeadlessBackend;
using platform::err;
using platform::Result;

// Keeps the backend next to the App built on it, so a test can look at stored windows, send
// requests and observe events that the App alone does not expose here.
struct Built {
  std::shared_ptr<HeadlessBackend> backend;
  App app;

  // The hooks run at different stages: configure sees the Builder before the context exists,
  // adjust sees the finished Context just before it is moved into build. Both may be empty and are
  // then skipped.
  explicit Built(std::function<void(Builder&)> configure = {}, std::vector<Monitor> monitors = {},
                 std::function<void(Context&)> adjust = {})
      : backend(std::make_shared<HeadlessBackend>(std::move(monitors))) {
    Builder b(backend);
    if (configure) configure(b);
    Context ctx;
    ctx.identifier = "com.kavdron.pos.test";
    ctx.windows.push_back(WindowSettings{"main", "index.html"});
    // Comes after the main window is pushed, so a hook can rely on ctx.windows[0] being there.
    if (adjust) adjust(ctx);
    auto built = b.build(std::move(ctx));
    // ASSERT macros return from the enclosing function and cannot be used in a constructor, so a
    // failed build ends the test program instead of leaving app unset.
    if (!built) std::abort();
    app = *built;
  }
};

TEST(Headless, HoldsTheContextsWindowsAndPlacesThemOnItsMonitors) {
  // A gives no scale and counts as 1. B starts at physical x 3840 with scale 2, so its logical
  // origin is 3840 / 2 = 1920.
  auto monitors = parse_monitors(R"([{"name":"A","width":1920,"height":1080,"x":0,"y":0},)"
                                 R"({"name":"B","width":2880,"height":1800,"x":3840,"y":0,"scale":2}])");
  ASSERT_TRUE(monitors);
  Built s({}, *monitors);
  auto main = s.app.window("main");
  ASSERT_TRUE(main) << "the context's window is built";
  auto on = main->current_monitor();
  // Two checks in one: the call succeeded, and the optional it carries names a monitor.
  ASSERT_TRUE(on && *on);
  EXPECT_EQ((*on)->name, "A") << "a window without a place starts on the primary monitor";

  WindowSettings display{"customer-display", "customer-display"};
  // Logical 1920 falls at B's origin and is stored as 1920 * 2 = 3840; the size 1440x900 likewise
  // becomes 2880x1800.
  display.position = LogicalPosition{1920, 0};
  display.inner_size = LogicalSize{1440, 900};
  display.visible = false;
  auto w = s.app.build_window(display);
  ASSERT_TRUE(w) << w.error().message;
  auto record = s.backend->window(w->id());
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->visible);
  EXPECT_EQ(record->frame.position, (PhysicalPosition{3840, 0})) << "logical units at the monitor's scale";
  EXPECT_EQ(record->frame.size, (PhysicalSize{2880, 1800}));
  // Moving to A first shows that the current monitor follows the frame and is not fixed when the
  // window is built.
  ASSERT_TRUE(w->set_position({0, 0}));
  ASSERT_TRUE(w->set_size({100, 100}));
  EXPECT_EQ(w->current_monitor()->value().name, "A");
  // x 4000 lies within B's span of 3840 to 6720, so full screen has to replace both this offset
  // and the 100x100 size with B's own rectangle.
  ASSERT_TRUE(w->set_position({4000, 10}));
  ASSERT_TRUE(w->set_fullscreen(true));
  ASSERT_TRUE(w->show());
  // Fetched again, so the checks do not depend on the earlier record following later changes.
  record = s.backend->window(w->id());
  EXPECT_TRUE(record->visible);
  EXPECT_TRUE(record->fullscreen);
  EXPECT_EQ(record->frame.position, (PhysicalPosition{3840, 0})) << "full screen covers the monitor";
  EXPECT_EQ(record->frame.size, (PhysicalSize{2880, 1800}));

  // The handle w outlives its window: its id no longer finds a record, and show fails instead of
  // acting on another window. Only main is left in the list.
  ASSERT_TRUE(w->destroy());
  EXPECT_FALSE(s.backend->window(w->id()));
  EXPECT_FALSE(w->show());
  EXPECT_EQ(s.app.windows().size(), 1u);
}

// A page's call from `window`, answered as {"ok":...} or {"err":...}; the loop runs elsewhere.
std::string ask(HeadlessBackend& backend, const std::string& window, const std::string& command,
                const std::string& args = "{}") {
  // get blocks until the reply is delivered, which also keeps answer alive for the lambda that
  // refers to it. Called on the loop's own thread, this would wait for a reply that the blocked
  // loop could never produce.
  std::promise<std::string> answer;
  backend.send(command, args, Reply([&](bool ok, JsonText v) {
                 answer.set_value(std::string(ok ? R"({"ok":)" : R"({"err":)") + v.text() + "}");
               }),
               window);
  return answer.get_future().get();
}

TEST(Headless, WindowQueriesAnswerFromTheStoredWindows) {
  auto monitors = parse_monitors(R"([{"name":"A","width":1920,"height":1080,"x":0,"y":0},)"
                                 R"({"name":"B","width":2880,"height":1800,"x":3840,"y":0,"scale":2}])");
  ASSERT_TRUE(monitors);
  Built s({}, *monitors, [](Context& ctx) {
    ctx.windows[0].title = "Kavdron";
    ctx.windows[0].inner_size = LogicalSize{800, 600};
    // Both windows ask below, so the label pattern is "*". An operation without a grant would be
    // answered with a refusal instead of the window's state.
    for (auto op : {"title", "inner_size", "outer_size", "inner_position", "outer_position", "is_visible",
                    "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_fullscreen",
                    "is_maximized", "get_all_windows", "monitor_from_point"})
      ctx.acl.allowed[std::string("window:") + op].push_back(Grant{{"*"}, {}, true, {}, {}});
  });
  WindowSettings display{"customer-display", "customer-display"};
  display.title = "Kavdron customer display";
  display.position = LogicalPosition{1920, 0};
  display.inner_size = LogicalSize{1440, 900};
  display.decorations = false;
  display.resizable = false;
  display.visible = false;
  auto shown = s.app.build_window(display);
  ASSERT_TRUE(shown) << shown.error().message;

  // window is the one that asks, not necessarily the one asked about: args may name another by
  // label, and with empty args the asking window answers for itself.
  struct Case {
    const char* window;
    const char* op;
    const char* args;
    const char* answer;
  };
  // Sizes and positions are answered in physical units: the display's 1440x900 at scale 2 reads
  // 2880x1800, while main's 800x600 at scale 1 is unchanged. Point (4000, 10) falls inside B; x -1
  // is left of both monitors and gives null, not an error.
  const std::vector<Case> before = {
      {"main", "title", "{}", R"({"ok":"Kavdron"})"},
      {"main", "title", R"({"label":"customer-display"})", R"({"ok":"Kavdron customer display"})"},
      {"customer-display", "inner_size", "{}", R"({"ok":{"width":2880,"height":1800}})"},
      {"customer-display", "outer_position", "{}", R"({"ok":{"x":3840,"y":0}})"},
      {"main", "inner_size", "{}", R"({"ok":{"width":800,"height":600}})"},
      {"main", "outer_size", "{}", R"({"ok":{"width":800,"height":600}})"},
      {"main", "inner_position", "{}", R"({"ok":{"x":0,"y":0}})"},
      {"main", "is_visible", "{}", R"({"ok":true})"},
      {"main", "is_focused", "{}", R"({"ok":true})"},
      {"main", "is_visible", R"({"label":"customer-display"})", R"({"ok":false})"},
      {"main", "is_decorated", R"({"label":"customer-display"})", R"({"ok":false})"},
      {"main", "is_resizable", R"({"label":"customer-display"})", R"({"ok":false})"},
      {"main", "is_maximizable", R"({"label":"customer-display"})", R"({"ok":false})"},
      {"main", "is_decorated", "{}", R"({"ok":true})"},
      {"main", "is_maximized", "{}", R"({"ok":false})"},
      {"main", "title", R"({"label":"nope"})", R"({"err":"window not found: nope"})"},
      {"main", "get_all_windows", "{}", R"({"ok":["main","customer-display"]})"},
      {"main", "monitor_from_point", R"({"x":4000,"y":10})",
       R"({"ok":{"name":"B","size":{"width":2880,"height":1800},"position":{"x":3840,"y":0},"scaleFactor":2.0}})"},
      {"main", "monitor_from_point", R"({"x":-1,"y":10})", R"({"ok":null})"},
  };
  // Shown and made full screen, the display takes the focus from the till window.
  const std::vector<Case> after = {
      {"customer-display", "is_visible", "{}", R"({"ok":true})"},
      {"customer-display", "is_fullscreen", "{}", R"({"ok":true})"},
      {"customer-display", "is_focused", "{}", R"({"ok":true})"},
      {"main", "is_focused", "{}", R"({"ok":false})"},
  };
  // The page needs its own thread because ask blocks while run occupies this one.
  std::thread page([&] {
    for (const auto& c : before)
      EXPECT_EQ(ask(*s.backend, c.window, std::string("plugin:window|") + c.op, c.args), c.answer)
          << c.window << " " << c.op << " " << c.args;
    // Called off the UI thread, these two are carried to the loop and waited for, so the cases in
    // after see the new state.
    ASSERT_TRUE(shown->show());
    ASSERT_TRUE(shown->set_fullscreen(true));
    for (const auto& c : after)
      EXPECT_EQ(ask(*s.backend, c.window, std::string("plugin:window|") + c.op, c.args), c.answer)
          << c.window << " " << c.op << " (after)";
    s.app.exit(0);
  });
  EXPECT_EQ(run(s.app), 0);
  page.join();
}

TEST(Headless, EventsReachTheObserverInOrderAndListenersOnTheUiThread) {
  Built s;
  std::vector<std::string> seen;
  // An event without a target went to everyone and is written as "*". The vector has no lock; it
  // is read only once the loop has ended and the sender is joined.
  s.backend->set_event_observer([&](const headless::EmittedEvent& e) {
    seen.push_back((e.target ? *e.target : "*") + " " + e.event + " " + e.payload.text());
  });
  std::vector<std::pair<std::string, std::thread::id>> heard;
  // The listener belongs to the App, not to a window. No window labelled customer-display exists
  // in this test, yet the event addressed to that label is still heard and recorded.
  s.app.listen("customer-display://ready", [&](const Event& e) { heard.emplace_back(e.payload.text(), std::this_thread::get_id()); });

  std::thread sender([&] {
    s.app.emit("sync:status", nlohmann::ordered_json{{"shopId", "s"}, {"phase", "idle"}});
    s.app.emit_to("customer-display", "customer-display://ready", nullptr);
    s.app.emit("media-cached", JsonText::string("a.png"));
    // Sent last, so the listener call caused by the earlier emit is already due and still runs
    // before the loop stops.
    s.app.exit(0);
  });
  EXPECT_EQ(run(s.app), 0);
  sender.join();

  EXPECT_EQ(seen, (std::vector<std::string>{R"(* sync:status {"shopId":"s","phase":"idle"})",
                                            "customer-display customer-display://ready null",
                                            R"(* media-cached "a.png")"}));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].second, std::this_thread::get_id()) << "listeners run on the loop's thread";
}

TEST(Headless, RequestsWaitForTheLoopAndUnhandledOnesAreNotFound) {
  // Set just before run. A handler called straight from send, before the loop starts, would find
  // it false and fail the test.
  std::atomic<bool> loop_running{false};
  Built s([&](Builder& b) {
    b.invoke_handler([&](Invoke& inv) {
      EXPECT_TRUE(loop_running.load());
      // Returning false leaves the command unhandled, and the shell then answers "not found"
      // itself. The comparison is case-sensitive, so "Ping" ends up there.
      if (inv.command != "ping") return false;
      // Echoing the label shows that the window named in send reaches the handler.
      inv.reply.ok(JsonText::string(inv.window));
      return true;
    });
  });
  std::promise<std::pair<bool, std::string>> a, b;
  s.backend->send("ping", "{}", Reply([&](bool ok, JsonText v) { a.set_value({ok, v.text()}); }), "main");
  // This reply ends the loop, so the request queued before it must already have been answered for
  // both futures to be ready.
  s.backend->send("Ping", "{}", Reply([&](bool ok, JsonText v) {
                    b.set_value({ok, v.text()});
                    s.app.exit(3);
                  }));
  loop_running = true;
  EXPECT_EQ(run(s.app), 3);
  EXPECT_EQ(a.get_future().get(), std::make_pair(true, std::string("\"main\"")));
  EXPECT_EQ(b.get_future().get(), std::make_pair(false, std::string("\"Command Ping not found\"")));
}

// Once the loop runs, a request the off-UI handler takes is handed over on the sending thread,
// unless a request sent before it still waits for the loop: requests start in sending order.
TEST(Headless, RequestsThatNeedNoUiThreadSkipItWhenNothingWaitsBeforeThem) {
  // The two handlers prefix their answers with "ui" or "off", so a reply's text tells which of
  // them took the request.
  Built s([](Builder& b) {
    b.invoke_handler([](Invoke& inv) {
      inv.reply.ok(JsonText::string("ui " + inv.command));
      return true;
    });
    b.invoke_handler_off_ui([](Invoke& inv) {
      // rfind with position 0 is a prefix test: "fast1" is taken here, while "slow" is declined
      // and goes on to the UI handler.
      if (inv.command.rfind("fast", 0) != 0) return false;
      inv.reply.ok(JsonText::string("off " + inv.command));
      return true;
    });
  });
  struct Got {
    std::string value;
    std::thread::id thread;
  };
  // The promise is shared because the reply may come long after this lambda has returned. It also
  // records the thread that delivered the answer.
  auto send = [&](std::string command) {
    auto got = std::make_shared<std::promise<Got>>();
    auto future = got->get_future();
    s.backend->send(std::move(command), "{}", Reply([got](bool, JsonText v) {
                      got->set_value({v.text(), std::this_thread::get_id()});
                    }),
                    "main");
    return future;
  };
  // Would qualify for the off-UI handler by its name, but no loop is running yet, so it is queued
  // and answered by the UI handler.
  auto before_loop = send("fast0");
  std::thread page([&] {
    const auto me = std::this_thread::get_id();
    EXPECT_EQ(before_loop.get().value, "\"ui fast0\"") << "before the loop, every request waits for it";
    auto fast = send("fast1").get();
    EXPECT_EQ(fast.value, "\"off fast1\"");
    // The same thread id means the answer was produced inside send, without a trip through the
    // loop.
    EXPECT_EQ(fast.thread, me);
    // The loop is busy; a request for it waits, and so does the one sent after it.
    std::promise<void> release;
    // Holds the loop's thread until release is set, so the next three requests are certain to be
    // sent while it is busy. share() makes the future copyable, and the lambda with it.
    s.app.post([gate = release.get_future().share()] { gate.wait(); });
    auto slow = send("slow");
    auto behind = send("fast2");
    auto plugin = send("plugin:event|listen");
    // Must come after all three sends and before the first get; otherwise the order would be left
    // to chance, or this thread would wait on a loop it is itself holding up.
    release.set_value();
    EXPECT_EQ(slow.get().value, "\"ui slow\"");
    EXPECT_EQ(behind.get().value, "\"ui fast2\"");
    EXPECT_NE(plugin.get().value, "\"off plugin:event|listen\"") << "plugin operations are the shell's";
    // The three earlier replies have been collected by now, so the direct path is open again.
    EXPECT_EQ(send("fast3").get().value, "\"off fast3\"") << "nothing waits any more";
    s.app.exit(0);
  });
  EXPECT_EQ(run(s.app), 0);
  page.join();
}

TEST(Headless, ShellCallsFromOtherThreadsRunOnTheLoopUntilItEnds) {
  auto monitors = parse_monitors(R"([{"name":"A","width":10,"height":20,"x":0,"y":0,"scale":1}])");
  ASSERT_TRUE(monitors);
  Built s({}, *monitors);
  // Starts as an error, so a worker that never stored a result would fail the check below instead
  // of passing on an empty list.
  Result<std::vector<Monitor>, Error> during = err(Error{"not run"});
  std::thread worker([&] {
    // Blocks the worker until the loop has run the call and handed back its result; exit is
    // therefore reached only afterwards.
    during = s.app.available_monitors();
    s.app.exit(0);
  });
  EXPECT_EQ(run(s.app), 0);
  worker.join();
  ASSERT_TRUE(during);
  ASSERT_EQ(during->size(), 1u);
  EXPECT_EQ((*during)[0].name, std::optional<std::string>("A"));

  // After the loop: refused, never hanging.
  EXPECT_FALSE(s.app.post([] {}));
  // Made from a second thread, so the call would need the loop, which has ended. It gets an error
  // at once instead of waiting.
  std::thread late([&] {
    auto after = s.app.primary_monitor();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "the window shell has stopped");
  });
  late.join();
  // A request arriving after the end is still answered.
  std::promise<std::string> dropped;
  // The reply is delivered with the kDropped text, so a page's pending request settles even though
  // no handler will see it.
  s.backend->send("x", "{}", Reply([&](bool, JsonText v) { dropped.set_value(v.text()); }));
  EXPECT_EQ(dropped.get_future().get(), JsonText::string(Reply::kDropped).text());
}

TEST(Headless, QuitLetsWorkPostedBeforeItRun) {
  Built s;
  std::vector<int> order;
  s.app.post([&] { order.push_back(1); });
  // Asked for before run starts, the quit and its code are kept until then. It does not close the
  // queue: the post after it is accepted and runs too, unlike a post made once the loop has ended.
  s.app.exit(5);
  s.app.post([&] { order.push_back(2); });
  EXPECT_EQ(run(s.app), 5);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The answer to one scheme request and the thread it arrived on.
struct Answered {
  SchemeResponse response;
  std::thread::id thread;
};

// A handler still busy (it waits for a command the page sends meanwhile) must not hold up the
// loop; its answer arrives on the UI thread byte for byte.
TEST(HeadlessScheme, ASlowHandlerLeavesTheLoopFreeAndItsAnswerArrivesWhole) {
  using namespace std::chrono_literals;
  // The length is explicit because the data holds a zero byte after its first eight; built from
  // the pointer alone, the string would stop there.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff tail", 16);
  std::promise<void> pinged;
  auto ping_seen = pinged.get_future().share();
  // Starts as true so that a handler that never ran fails the check, just as one run on the UI
  // thread would.
  std::atomic<bool> handler_on_ui{true};
  std::atomic<bool> waited_in_vain{false};
  Built s([&](Builder& b) {
    b.invoke_handler([](Invoke& inv) {
      inv.reply.ok(nullptr);
      return true;
    });
    b.register_uri_scheme("kvtest", [&](const App& app, const SchemeRequest& r) {
      handler_on_ui = app.on_ui_thread();
      // Waits for the ping's reply, which needs a free loop. If the handler held the loop up, the
      // wait would run out after 30 seconds and set the flag, so the test fails instead of
      // hanging.
      waited_in_vain = ping_seen.wait_for(30s) != std::future_status::ready;
      return SchemeResponse{206, {{"Content-Type", "image/png"}, {"X-Uri", r.uri}}, bytes};
    });
  });
  std::promise<Answered> answered;
  // Sent before the ping, so a handler run on the loop would block the very command it waits for.
  // The answer's arrival is what ends the loop.
  s.backend->request_scheme("kvtest", SchemeRequest{"kvtest://localhost/a.png"}, [&](SchemeResponse r) {
    answered.set_value({std::move(r), std::this_thread::get_id()});
    s.app.exit(0);
  });
  s.backend->send("ping", "{}", Reply([&](bool, JsonText) { pinged.set_value(); }));
  EXPECT_EQ(run(s.app), 0);

  auto got = answered.get_future().get();
  EXPECT_FALSE(handler_on_ui.load());
  EXPECT_FALSE(waited_in_vain.load()) << "the command waited for the scheme handler";
  EXPECT_EQ(got.thread, std::this_thread::get_id()) << "answered on the loop's thread";
  EXPECT_EQ(got.response.status, 206);
  EXPECT_EQ(got.response.headers, (Headers{{"Content-Type", "image/png"}, {"X-Uri", "kvtest://localhost/a.png"}}));
  EXPECT_EQ(got.response.body, bytes);
}

TEST(HeadlessScheme, EveryRequestIsAnsweredOnce) {
  struct Case {
    const char* scheme;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"none", 404, ""},           // no handler for the scheme
      {"later", 200, "later"},     // answered from another thread after the handler returned
      {"dropped", 500, ""},        // the handler let its responder go unanswered
      {"twice", 201, "first"},     // a second answer is ignored
  };
  std::mutex later_mu;
  std::vector<std::thread> later;
  Built s([&](Builder& b) {
    b.register_uri_scheme("later", [&](const App&, SchemeRequest, SchemeResponder respond) {
      // Held while the thread is added to the list, and taken again as that thread's first step.
      // Without it the thread could answer, end the loop and let the join loop below walk the
      // vector while it is still growing.
      std::lock_guard lock(later_mu);
      later.emplace_back([&later_mu, respond = std::move(respond)]() mutable {
        std::lock_guard listed(later_mu);  // answers once its thread is on the list
        respond.respond(SchemeResponse{200, {}, "later"});
      });
    });
    // The responder is destroyed unanswered when the handler returns, and that is what produces
    // the 500.
    b.register_uri_scheme("dropped", [](const App&, SchemeRequest, SchemeResponder) {});
    // The first answer settles the request: 201 is delivered and 202 is dropped.
    b.register_uri_scheme("twice", [](const App&, SchemeRequest, SchemeResponder respond) {
      respond.respond(SchemeResponse{201, {}, "first"});
      respond.respond(SchemeResponse{202, {}, "second"});
    });
  });
  std::mutex mu;
  std::map<std::string, std::vector<SchemeResponse>> seen;
  for (const auto& c : cases) {
    s.backend->request_scheme(c.scheme, SchemeRequest{std::string(c.scheme) + "://x/"}, [&, name = std::string(c.scheme)](SchemeResponse r) {
      std::lock_guard lock(mu);
      seen[name].push_back(std::move(r));
      // Counts schemes, not answers, so a duplicate cannot end the loop early; it would show up as
      // a second entry in that scheme's list.
      if (seen.size() == cases.size()) s.app.exit(0);
    });
  }
  EXPECT_EQ(run(s.app), 0);
  // These threads use later_mu and their responders, so they must finish before the locals go
  // away.
  for (auto& t : later) t.join();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    ASSERT_EQ(seen[c.scheme].size(), 1u);
    EXPECT_EQ(seen[c.scheme][0].status, c.status);
    EXPECT_EQ(seen[c.scheme][0].body, c.body);
  }
}

}  // namespace

// Feeds focus changes in by hand, as a backend would report them, and expects them as events
// addressed to that one window with a null payload. They are observed during the call itself, so
// no loop is run.
TEST(Headless, AWindowsPageHearsItsFocusMove) {
  Built s;
  std::vector<std::string> seen;
  s.backend->set_event_observer([&](const headless::EmittedEvent& e) {
    seen.push_back((e.target ? *e.target : "*") + " " + e.event + " " + e.payload.text());
  });
  auto main = s.app.window("main");
  ASSERT_TRUE(main);
  s.app.handle_window_event(main->id(), WindowEventKind::Focused);
  s.app.handle_window_event(main->id(), WindowEventKind::Unfocused);
  EXPECT_EQ(seen, (std::vector<std::string>{"main window://focus null", "main window://blur null"}));
}
