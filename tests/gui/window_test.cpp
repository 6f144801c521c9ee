// The program in a real window under Xvfb: the bridge, the content security policy, the
// single-instance guard and the till window as the user sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/gui/display.hpp"
#include "tests/gui/image.hpp"
#include "tests/gui/program.hpp"
#include "tests/gui/xvfb_suite.hpp"
#include "tests/support/http_server.hpp"

namespace kv_test::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::map<std::string, std::string> base_env(const std::string& display, const std::string& home) {
  fs::create_directories(home + "/run");
  fs::permissions(home + "/run", fs::perms::owner_all);
  return {{"HOME", home},
          {"DISPLAY", display},
          {"XDG_RUNTIME_DIR", home + "/run"},
          {"LANG", "C.UTF-8"},
          {"GDK_BACKEND", "x11"},
          {"NO_AT_BRIDGE", "1"},
          {"KAVDRON_RESOURCE_DIR", KV_SOURCE_APP_DIR}};
}

// The probe program reporting to `collector`, with `forbidden` as a host the policy does not list.
std::map<std::string, std::string> probe_env(const std::string& display, const std::string& home,
                                             const HttpServer& collector, const HttpServer& forbidden) {
  auto env = base_env(display, home);
  env["KAVDRON_TEST_CONNECT"] = collector.base_url();
  env["KAVDRON_TEST_QUERY"] = "?collector=" + collector.base_url() + "&forbidden=" + forbidden.base_url() +
                              "&remote=" + collector.base_url() + "/remote";
  return env;
}

void serve_reports(HttpServer& collector) {
  auto ok = ScriptedResponse::text(200, "");
  ok.headers.emplace_back("Access-Control-Allow-Origin", "*");
  collector.on("/first-reply", ok);
  collector.on("/result", ok);
  collector.on("/remote-report", ok);
  // A page from outside the application, shown in the till window.
  collector.on("/remote", ScriptedResponse::text(200,
                                                 "<!doctype html><script>"
                                                 "fetch('/remote-report',{method:'POST',body:JSON.stringify("
                                                 "{bridge: typeof window.__KAVDRON__})});"
                                                 "</script>",
                                                 "text/html"));
}

std::optional<ServedRequest> wait_for(const HttpServer& server, const std::string& path,
                                      std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : server.requests())
      if (r.path == path) return r;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

std::size_t count(const HttpServer& server, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r.path == path;
  return n;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string artifact(const std::string& name) {
  fs::create_directories(KV_ARTIFACT_DIR);
  return std::string(KV_ARTIFACT_DIR) + "/" + name;
}

class Window : public XvfbSuite {};

TEST_F(Window, PageReachesTheNativeSideOnlyThroughTheBridgeAndWithinThePolicy) {
  HttpServer collector, forbidden;
  collector.start();
  forbidden.start();
  serve_reports(collector);
  auto home = temp_dir("bridge");
  Program app(KV_PROBE_PROGRAM, probe_env(display(), home, collector, forbidden), artifact("bridge.log"));
  ASSERT_TRUE(app.started());

  auto result = wait_for(collector, "/result", 60s);
  ASSERT_TRUE(result) << "the page did not report; see " << artifact("bridge.log");
  auto r = nlohmann::json::parse(result->body);
  SCOPED_TRACE(r.dump(2));

  EXPECT_TRUE(r["bridge"]);
  EXPECT_THAT(r["href"].get<std::string>(), StartsWith("kavdron://localhost/index.html?collector="));
  // get_device_info answers with the two system names.
  ASSERT_TRUE(r["deviceInfo"].contains("ok"));
  EXPECT_TRUE(r["deviceInfo"]["ok"]["device_name"].is_string());
  EXPECT_FALSE(r["deviceInfo"]["ok"]["os"].get<std::string>().empty());
  // An unknown command fails with the shell's text; a malformed name never leaves the page.
  EXPECT_EQ(r["unknown"], nlohmann::json({{"err", "Command no_such_command not found"}}));
  EXPECT_TRUE(r["badCommandName"].contains("err"));
  // Events to every window and to this window's label come back in order; others do not.
  EXPECT_EQ(r["events"], nlohmann::json::parse(R"([{"n":1},{"n":2},{"n":3},{"n":4}])"));
  // The policy: the build-time inline script ran, one added at run time did not, and a host
  // outside connect-src was never contacted.
  EXPECT_TRUE(r["hashedInlineRan"]);
  EXPECT_FALSE(r["injectedRan"]);
  EXPECT_THAT(r["forbiddenFetch"].get<std::string>(), StartsWith("refused"));
  EXPECT_EQ(forbidden.connections(), 0u);
  EXPECT_EQ(count(collector, "/first-reply"), 1u);
  // Neither an iframe nor a remote page gets the bridge.
  EXPECT_EQ(r["frameBridge"], "undefined");
  auto remote = wait_for(collector, "/remote-report", 30s);
  ASSERT_TRUE(remote) << "the remote page did not report";
  EXPECT_EQ(nlohmann::json::parse(remote->body), nlohmann::json({{"bridge", "undefined"}}));

  EXPECT_FALSE(app.wait(0ms)) << "the program ended on its own";
}

TEST_F(Window, SecondLaunchLeavesTheFirstUntouchedAndExitsZero) {
  HttpServer collector, forbidden;
  collector.start();
  forbidden.start();
  serve_reports(collector);
  auto home = temp_dir("second");
  auto env = probe_env(display(), home, collector, forbidden);
  Program first(KV_PROBE_PROGRAM, env, artifact("second-first.log"));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_for(collector, "/result", 60s)) << "the first instance did not come up";
  ASSERT_EQ(windows_named(display(), "Kavdron").size(), 1u);

  // A full log file: a start that opened it would begin it anew.
  fs::path log = fs::path(home) / ".local/share/com.kavdron.pos/logs/Kavdron POS.log";
  ASSERT_TRUE(fs::exists(log));
  {
    std::ofstream out(log, std::ios::app);
    out << std::string(41000, 'x') << '\n';
  }
  std::string before = read_file(log);
  struct stat st_before{};
  ASSERT_EQ(stat(log.c_str(), &st_before), 0);

  Program second(KV_PROBE_PROGRAM, env, artifact("second-second.log"));
  ASSERT_TRUE(second.started());
  auto status = second.wait(20s);
  ASSERT_TRUE(status) << "the second launch did not exit";
  EXPECT_EQ(*status, 0);

  std::this_thread::sleep_for(1s);
  struct stat st_after{};
  ASSERT_EQ(stat(log.c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino) << "the log file was replaced";
  std::string after = read_file(log);
  EXPECT_TRUE(after.starts_with(before)) << "the log file was changed: " << before.size() << " bytes before, "
                                         << after.size() << " after";
  EXPECT_EQ(windows_named(display(), "Kavdron").size(), 1u);
  EXPECT_EQ(count(collector, "/first-reply"), 1u) << "a second page came up";
  EXPECT_FALSE(first.wait(0ms)) << "the first instance ended";
}

TEST_F(Window, TillWindowOpensAt800By600AndShowsThePage) {
  auto home = temp_dir("till");
  Program app(KV_POS_PROGRAM, base_env(display(), home), artifact("till.log"));
  ASSERT_TRUE(app.started());

  std::vector<WindowInfo> found;
  for (int i = 0; i < 300 && found.empty(); ++i) {
    found = windows_named(display(), "Kavdron");
    if (found.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(found.size(), 1u) << "no window titled Kavdron";
  EXPECT_EQ(found[0].width, 800);
  EXPECT_EQ(found[0].height, 600);

  // Wait until the page has painted over the window's background colour.
  std::string shot = artifact("till-window.png");
  double painted = 0;
  for (int i = 0; i < 60 && painted < 0.02; ++i) {
    std::this_thread::sleep_for(500ms);
    Image img;
    if (screenshot(display(), shot) && load_png(shot, img)) {
      painted = share_unlike(img, found[0].x, found[0].y, found[0].width, found[0].height, 0x21, 0x25, 0x21);
    }
  }
  std::this_thread::sleep_for(1s);  // let the start-up steps finish drawing
  ASSERT_TRUE(screenshot(display(), shot));
  Image img;
  ASSERT_TRUE(load_png(shot, img));
  painted = share_unlike(img, found[0].x, found[0].y, found[0].width, found[0].height, 0x21, 0x25, 0x21);
  EXPECT_GT(painted, 0.02) << "the page did not paint; see " << shot;
  EXPECT_LT(painted, 0.9) << "the window's dark background is missing; see " << shot;
  EXPECT_FALSE(app.wait(0ms)) << "the program ended on its own";
}

}  // namespace
}  // namespace kv_test::gui
