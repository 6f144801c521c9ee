// The till page as the program serves it, under Xvfb: a product image resolved through the
// media cache shows in the page through kavdron-media://, within the page's own policy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/src/commands/media.hpp"
#include "app/src/config/access_control.hpp"
#include "app/src/config/settings.hpp"
#include "app/src/config/windows.hpp"
#include "app/src/gui/program.hpp"
#include "app/src/lib/dispatch.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/gtk/gtk_backend.hpp"
#include "platform/shell/gtk/native_window.hpp"
#include "tests/gui/page_calls.hpp"
#include "tests/gui/display.hpp"
#include "tests/gui/driven.hpp"
#include "tests/gui/program.hpp"
#include "tests/gui/webp.hpp"
#include "tests/gui/xvfb_suite.hpp"
#include "tests/support/http_server.hpp"

namespace kv_test::gui {
const platform::shell::gtk::EmbeddedAssets& display_assets();

namespace {

namespace shell = platform::shell;

// What the till page asks of the native side at start-up and in this test; nothing else
// runs, so no part of the program reaches beyond 127.0.0.1.
const std::set<std::string> kServed = {"get_device_info", "resolve_media"};

// Resolves one product image, waits for the cache to announce it, asks again, then shows
// the cached picture, a file the cache does not have and a picture from outside img-src.
std::string page_script(const std::string& remote, const std::string& outside) {
  return R"js(
(async () => {
  const show = (src) => new Promise((done) => {
    const img = document.createElement("img");
    img.onload = () => done({ loaded: true, width: img.naturalWidth });
    img.onerror = () => done({ loaded: false, width: 0 });
    img.src = src;
    document.body.appendChild(img);
  });
  const report = (value) => kavdron.invoke("kv_test_report", value);
  try {
    const cached = new Promise((done) => kavdron.listen("media-cached", (e) => done(e.payload)));
    const req = { normalizedPath: "products/cola", variant: "thumb", mediaType: "image", remoteUrl: ")js" +
         remote + R"js(" };
    const first = await kavdron.invoke("resolve_media", { req });
    const event = await cached;
    const second = await kavdron.invoke("resolve_media", { req });
    const missing = "kavdron-media://localhost/images/00/" + "0".repeat(64) + ".webp";
    const [cachedImage, missingImage, outsideImage] =
      await Promise.all([show(second.localPath), show(missing), show(")js" + outside + R"js(")]);
    report({ first: first.status, second: second.status, sameUrl: event.localUrl === second.localPath,
             url: second.localPath, href: location.href,
             cached: cachedImage, missing: missingImage, outside: outsideImage });
  } catch (e) {
    report({ error: kavdron.describe(e) });
  }
})();
)js";
}

class TillMedia : public XvfbSuite {
 protected:
  void SetUp() override {
    XvfbSuite::SetUp();
    if (IsSkipped()) return;
    use_display(display(), temp_dir("till-media"));
  }

  // The program's window options, pages, scheme and media set-up; `drive` runs on a thread
  // of its own while the event loop runs here.
  int run(const std::function<void(const shell::App&)>& drive) {
    backend_ = std::make_shared<shell::gtk::GtkBackend>(app_lib::gui::program_options(display_assets()));
    shell::Builder builder(backend_);
    builder.register_uri_scheme(std::string(app_lib::config::settings::kMediaScheme), &app_lib::commands::media::serve);
    builder.setup([](const shell::App& app) -> platform::Result<void, shell::Error> {
      auto cache = app.cache_dir();
      auto data = app.data_dir();
      if (cache && data) {
        if (auto opened = app_lib::commands::media::open(app, *cache, *data); !opened) ADD_FAILURE() << opened.error();
      } else {
        ADD_FAILURE() << "no cache or data folder";
      }
      return {};
    });
    builder.invoke_handler([this](shell::Invoke& inv) {
      calls.add(inv.command, inv.window, std::string(inv.args.text()));
      if (kServed.contains(inv.command)) return app_lib::dispatch::dispatch(inv);
      inv.reply.send(shell::fail("not served in this test"));
      return true;
    });
    shell::Context context;
    context.product_name = "Kavdron POS";
    context.identifier = "com.kavdron.pos.media-test";
    context.environment = {{"HOME", std::getenv("HOME")}};
    context.windows.push_back(app_lib::config::main_window());
    context.acl = app_lib::config::access_control();
    return run_driven(builder, context, drive);
  }

  void run_in_page(const shell::App& app, const std::string& script) {
    auto main = app.window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(app.post([backend = backend_, id = main->id(), script] {
      if (auto* w = backend->find(id)) w->run_script(script);
    }));
  }

  std::shared_ptr<shell::gtk::GtkBackend> backend_;
  PageCalls calls;
};

TEST_F(TillMedia, ACachedProductImageShowsThroughTheMediaSchemeAndAMissingOneFails) {
  const std::string picture = tiny_webp();
  ASSERT_FALSE(picture.empty());
  kv_test::HttpServer cdn;
  cdn.start();
  cdn.on("/p/cola.webp", kv_test::ScriptedResponse::text(200, picture, "image/webp"));
  cdn.on("/outside.webp", kv_test::ScriptedResponse::text(200, picture, "image/webp"));

  int code = run([&](const shell::App& app) {
    // The till page is up once it has asked for the device.
    ASSERT_TRUE(calls.next("get_device_info", {}, std::chrono::seconds(60))) << "the till page did not start";
    run_in_page(app, page_script(cdn.url("/p/cola.webp"), cdn.url("/outside.webp")));
    auto report = calls.next("kv_test_report", {}, std::chrono::seconds(60));
    ASSERT_TRUE(report) << "the page did not report";
    SCOPED_TRACE(report->dump());
    ASSERT_FALSE(report->contains("error"));
    EXPECT_EQ((*report)["href"], "kavdron://localhost/index.html");
    EXPECT_EQ((*report)["first"], "miss");
    EXPECT_EQ((*report)["second"], "hit");
    EXPECT_TRUE((*report)["sameUrl"]);
    EXPECT_TRUE((*report)["url"].get<std::string>().starts_with("kavdron-media://localhost/images/"));
    EXPECT_EQ((*report)["cached"], nlohmann::json({{"loaded", true}, {"width", 3}}));
    EXPECT_EQ((*report)["missing"], nlohmann::json({{"loaded", false}, {"width", 0}}));
    // The policy is the page's own: a host img-src does not list is never asked.
    EXPECT_EQ((*report)["outside"], nlohmann::json({{"loaded", false}, {"width", 0}}));
    for (const auto& r : cdn.requests()) EXPECT_NE(r.path, "/outside.webp");
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace kv_test::gui
