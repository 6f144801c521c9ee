// Events between the application's own pages under Xvfb: the till page in "main", the customer
// display page in the window customer_display_sync opens, a "receipt-1" window and a window whose
// label the access-control list does not know; and the focus events a page hears from its window. A probe run in each page listens beside the
// page's own code and reports what it heard; a flush event sent after the events under test
// reaches every page behind them, so "not heard" is read without waiting for time to pass.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"
#include "tests/gui/application.hpp"
#include "tests/gui/page_calls.hpp"
#include "tests/gui/xwindows.hpp"
#include "tests/support/eventually.hpp"

namespace kv_test::gui {
namespace {

namespace shell = platform::shell;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kReady = "customer-display://ready";
constexpr const char* kSnapshot = "customer-display://snapshot";

// Keeps every event of `events` the page hears and reports each as it comes ("heard"), answers
// each "test://flush" with them and with the display page's texts, and says "listening" once the
// page has loaded (its own scripts have run by then). Run again until it reports: a script sent
// while the page is still being replaced lands in the old document, which has no bridge.
std::string probe_script(const std::vector<std::string>& events) {
  return R"JS((function () {
  "use strict";
  const bridge = window.__KAVDRON__;
  if (!bridge || window.__kvProbe) return;
  window.__kvProbe = true;
  const heard = [];
  for (const name of )JS" +
         json(events).dump() + R"JS()
    bridge.listen(name, (e) => {
      heard.push({ event: e.event, payload: e.payload });
      bridge.invoke("heard", { event: e.event });
    });
  const text = (id) => { const el = document.getElementById(id); return el ? el.textContent : null; };
  bridge.listen("test://flush", (e) => bridge.invoke("flushed", {
    round: e.payload, heard: heard, title: text("display-title"), total: text("display-total") }));
  const up = () => bridge.invoke("listening", {});
  if (document.readyState === "complete") up(); else window.addEventListener("load", up);
})();)JS";
}

class PageEvents : public WideScreenTest {
 protected:
  void SetUp() override {
    WideScreenTest::SetUp();
    application_.intercept([this](shell::Invoke& inv) {
      if (inv.command != "listening" && inv.command != "flushed" && inv.command != "heard") return false;
      calls_.add(inv.command, inv.window, inv.args.text());
      inv.reply.ok(nullptr);
      return true;
    });
  }

  // Puts a probe into the page of `label` and waits until it listens there.
  ::testing::AssertionResult probe(const shell::App& app, const std::string& label,
                                   const std::string& script = probe_script({kReady, kSnapshot})) {
    for (int attempt = 0; attempt < 60; ++attempt) {
      if (!application_.run_script(app, label, script)) return ::testing::AssertionFailure() << "no window " << label;
      if (calls_.next("listening", label, 500ms)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the probe never listened in " << label;
  }

  // What each of `labels` reports for flush `round`: label -> the probe's report.
  std::map<std::string, json> flushed(const std::vector<std::string>& labels, int round) {
    std::map<std::string, json> out;
    for (const auto& label : labels) {
      auto report = calls_.next("flushed", label);
      EXPECT_TRUE(report) << label << " did not answer flush " << round;
      if (!report) continue;
      EXPECT_EQ((*report)["round"], round) << label;
      out[label] = *report;
    }
    return out;
  }

  // An application page in a window of its own at the left of monitor A.
  static shell::WindowSettings extra_window(const std::string& label, const std::string& url, double x) {
    shell::WindowSettings s;
    s.label = label;
    s.url = url;
    s.title = "t-" + label;
    s.inner_size = shell::LogicalSize{320, 240};
    s.position = shell::LogicalPosition{x, 700};
    return s;
  }

  Application application_{kTwoMonitors};
  PageCalls calls_;
};

TEST_F(PageEvents, TheDisplayAnnouncesItselfToTheTillAndAnEventToItReachesItAlone) {
  std::mutex mu;
  std::vector<std::string> ready_from;  // where the native side heard "ready" from
  // What the till sends; the quote, line break and closing tag must reach the page as data.
  const json snapshot = {{"lines", {{{"name", "Café \"noir\""}, {"quantity", 2}, {"total", 7.5}}}},
                         {"total", 7.5},
                         {"note", "a\nb</script>"}};
  const json ready = {{"event", kReady}, {"payload", nullptr}};
  int code = application_.run([&](const shell::App& app) {
    app.listen(kReady, [&](const shell::Event& e) {
      std::lock_guard lock(mu);
      ready_from.push_back(e.source.value_or("?"));
    });
    // The till page, a receipt window and, under a label no grant names, the display's own page.
    ASSERT_TRUE(probe(app, "main"));
    ASSERT_TRUE(app.build_window(extra_window("receipt-1", "index.html", 0)));
    ASSERT_TRUE(probe(app, "receipt-1"));
    ASSERT_TRUE(app.build_window(extra_window("foo", "customer-display", 400)));
    ASSERT_TRUE(probe(app, "foo"));

    // Round 0: the display page in "foo" has announced itself, and nobody heard it.
    app.emit("test://flush", shell::JsonText(json(0)));
    for (const auto& [label, report] : flushed({"main", "receipt-1", "foo"}, 0))
      EXPECT_EQ(report["heard"], json::array()) << label;
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(ready_from, std::vector<std::string>{});
    }

    // Round 1: the display window opens on B, its page tells the till it is ready.
    ASSERT_EQ(sync_display(app, R"({"enabled":true,"screen":null})"), R"({"open":true,"screenId":"B"})");
    ASSERT_TRUE(probe(app, "customer-display"));
    app.emit("test://flush", shell::JsonText(json(1)));
    auto one = flushed({"main", "receipt-1", "foo", "customer-display"}, 1);
    EXPECT_EQ(one["main"]["heard"], json::array({ready}));
    for (const char* label : {"receipt-1", "foo", "customer-display"})
      EXPECT_EQ(one[label]["heard"], json::array()) << label << " heard the till's event";
    EXPECT_EQ(one["customer-display"]["title"], "Welcome");
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(ready_from, std::vector<std::string>{"customer-display"});
    }

    // Round 2: the till page sends the display a snapshot, then the flush to every window.
    ASSERT_TRUE(application_.run_script(
        app, "main",
        "window.__KAVDRON__.emitTo(\"customer-display\", \"" + std::string(kSnapshot) + "\", " + snapshot.dump() +
            ");\nwindow.__KAVDRON__.emit(\"test://flush\", 2);"));
    auto two = flushed({"main", "receipt-1", "foo", "customer-display"}, 2);
    EXPECT_EQ(two["customer-display"]["heard"], json::array({{{"event", kSnapshot}, {"payload", snapshot}}}));
    // The display page itself drew it.
    EXPECT_EQ(two["customer-display"]["title"], "Your purchase");
    EXPECT_EQ(two["customer-display"]["total"], "Total 7.50");
    EXPECT_EQ(two["main"]["heard"], json::array({ready})) << "the till heard its own event to the display";
    EXPECT_EQ(two["receipt-1"]["heard"], json::array());
    EXPECT_EQ(two["foo"]["heard"], json::array()) << "the same page under another label heard it";
    EXPECT_EQ(two["foo"]["title"], "Welcome");
  });
  EXPECT_EQ(code, 7);
}

// With no window manager on the X server, the test gives the focus itself, as one would.
TEST_F(PageEvents, APageHearsItsOwnWindowGainAndLoseTheFocus) {
  const std::string focus(shell::kFocusEvent), blur(shell::kBlurEvent);
  const json focused = {{"event", focus}, {"payload", nullptr}};
  const json blurred = {{"event", blur}, {"payload", nullptr}};
  int code = application_.run([&](const shell::App& app) {
    ASSERT_TRUE(app.build_window(extra_window("receipt-1", "index.html", 0)));
    ASSERT_TRUE(app.build_window(extra_window("receipt-2", "index.html", 400)));
    for (const char* label : {"receipt-1", "receipt-2"}) ASSERT_TRUE(probe(app, label, probe_script({focus, blur})));
    std::map<std::string, unsigned long> x_id;
    for (const char* label : {"receipt-1", "receipt-2"}) {
      const std::string title = std::string("t-") + label;
      ASSERT_TRUE(kv_test::eventually([&] { return x_windows(x_display(), title).size() == 1; })) << title;
      x_id[label] = x_windows(x_display(), title)[0].id;
    }
    // Heard as it comes: `event` from the window labelled `label`.
    auto hears = [&](const std::string& label, const std::string& event) {
      auto heard = calls_.next("heard", label);
      return heard && (*heard)["event"] == event;
    };

    ASSERT_TRUE(give_focus(x_display(), x_id["receipt-1"]));
    ASSERT_TRUE(hears("receipt-1", focus));
    app.emit("test://flush", shell::JsonText(json(0)));
    auto zero = flushed({"receipt-1", "receipt-2"}, 0);
    EXPECT_EQ(zero["receipt-1"]["heard"], json::array({focused}));
    EXPECT_EQ(zero["receipt-2"]["heard"], json::array()) << "another window's focus reached this page";

    ASSERT_TRUE(give_focus(x_display(), x_id["receipt-2"]));
    ASSERT_TRUE(hears("receipt-2", focus));
    ASSERT_TRUE(hears("receipt-1", blur));
    app.emit("test://flush", shell::JsonText(json(1)));
    auto one = flushed({"receipt-1", "receipt-2"}, 1);
    EXPECT_EQ(one["receipt-1"]["heard"], json::array({focused, blurred}));
    EXPECT_EQ(one["receipt-2"]["heard"], json::array({focused}));
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace kv_test::gui
