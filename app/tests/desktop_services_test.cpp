// The desktop services' commands through their rows, against the scripted
// HTTP server: arguments, the service each one reaches, and the page's replies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tests/row_call.hpp"
#include "kavdron_desktop_core/settings.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/headless/headless.hpp"
#include "tests/support/http_server.hpp"

namespace {

using kavdron_desktop_core::Settings;
using kv_test::ScriptedResponse;

// A headless application holding `settings` (when given) as its shared state, as the start-up
// registers it.
platform::shell::App headless_app(const Settings* settings) {
  platform::shell::Builder b(std::make_shared<platform::shell::headless::HeadlessBackend>());
  // A null pointer leaves the type unregistered, which is how a test gets the "state not managed"
  // error. Otherwise the application receives its own copy, so changing the caller's Settings
  // afterwards has no effect on an application already built.
  if (settings) b.manage(std::make_shared<Settings>(*settings));
  platform::shell::Context context;
  context.identifier = "com.kavdron.pos.test";
  auto app = b.build(std::move(context));
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this function
  // has to return an App. After a failed build the caller gets a default one.
  EXPECT_TRUE(app);
  return app ? *app : platform::shell::App();
}
platform::shell::App app_with(const Settings& settings) { return headless_app(&settings); }
platform::shell::App app_with_nothing() { return headless_app(nullptr); }

class DesktopServicesCommand : public ::testing::Test {
 protected:
  // googletest makes a new fixture for each test, so each starts with an empty request log and
  // requests().at(0) is that test's own first request.
  void SetUp() override { server.start(); }
  kv_test::HttpServer server;
};

using SpeedTest = DesktopServicesCommand;
using SyncFetch = DesktopServicesCommand;
using Geocode = DesktopServicesCommand;

TEST_F(SpeedTest, TheCommandUsesTheConfiguredService) {
  // The body is 1000 bytes although the command asks for 500000, so the count checked below must
  // come from what arrived and not from the amount requested.
  server.on("/__down", ScriptedResponse::text(200, std::string(1000, '0')));
  Settings settings;
  settings.speed_test_url = server.base_url();
  auto r = app_test::call_row("test_download_speed", "{}", app_with(settings));
  ASSERT_TRUE(r);
  // ordered_json keeps the keys in the order of the text. Plain nlohmann::json would sort them,
  // putting bytes_downloaded before mbps, and the order could not be checked.
  auto j = nlohmann::ordered_json::parse(r->text());
  EXPECT_EQ(j["bytes_downloaded"], 1000);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mbps", "bytes_downloaded", "duration_ms"}));
  EXPECT_EQ(server.requests().at(0).target, "/__down?bytes=500000");
}

TEST(DesktopSettings, ACommandWithoutThemAnswersThatTheyAreMissing) {
  auto r = app_test::call_row("test_download_speed", "{}", app_with_nothing());
  ASSERT_FALSE(r);
  // Errors are JSON text as well, so the quotes around the message are part of what is compared.
  EXPECT_EQ(r.error().text(), "\"state not managed for field `settings` on command `test_download_speed`\"");
}

platform::shell::CommandResult fetch_page(std::string args) {
  return app_test::call_row("sync_fetch_page", std::move(args));
}

TEST_F(SyncFetch, TheCommandAnswersTheValueOrTheErrorAsText) {
  server.on("/ok", ScriptedResponse::json(200, R"({"b":1,"a":2})"));
  server.on("/missing", ScriptedResponse::json(404, R"({"error":{"code":"not_found","message":"Shop missing"}})"));
  auto ok = fetch_page(R"({"url":")" + server.url("/ok") + R"(","token":null})");
  ASSERT_TRUE(ok);
  // The server sent b before a; the reply has the keys sorted, so the command does not pass the
  // body through byte for byte.
  EXPECT_EQ(ok->text(), R"({"a":2,"b":1})");

  auto failed = fetch_page(R"({"url":")" + server.url("/missing") + R"(","token":"t"})");
  ASSERT_FALSE(failed);
  // A JSON string whose text is the record.
  auto text = nlohmann::json::parse(failed.error().text());
  ASSERT_TRUE(text.is_string());
  auto record = nlohmann::json::parse(text.get<std::string>());
  // The code and message come from the body's "error" object, while the status is added from the
  // HTTP response.
  EXPECT_EQ(record, (nlohmann::json{{"code", "not_found"}, {"message", "Shop missing"}, {"status", 404}}));

  auto no_url = fetch_page("{}");
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error().text(),
            "\"invalid args `url` for command `sync_fetch_page`: command sync_fetch_page missing required key url\"");
}

platform::shell::CommandResult geocode(const Settings& settings, std::string args) {
  return app_test::call_row("reverse_geocode", std::move(args), app_with(settings));
}

TEST_F(Geocode, TheCommandUsesTheConfiguredServiceAndKey) {
  server.on("/geocode/v1/json", ScriptedResponse::json(200, R"({"results":[{"formatted":"Here"}]})"));
  Settings settings;
  // Each geocode() call builds a new application from the current settings, so the key can change
  // between the calls below and still take effect.
  settings.geocoder_url = server.base_url();

  auto missing = geocode(settings, R"({"lat":1.5,"lng":2})");  // no key: the default
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "\"environment variable not found\"");

  // The key holds either a string or the error met while reading it, and the command answers with
  // that error's own text.
  settings.geocoder_key = platform::err("environment variable was not valid unicode");
  auto invalid = geocode(settings, R"({"lat":1.5,"lng":2})");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "\"environment variable was not valid unicode\"");
  // Neither failing call reached the server. This also makes requests().at(0) below the request of
  // the successful call.
  EXPECT_EQ(server.request_count(), 0u);

  settings.geocoder_key = std::string("k");
  auto found = geocode(settings, R"({"lat":1.5,"lng":2})");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text(), "\"Here\"");
  // The whole number 2 is sent as "2", without a decimal part.
  EXPECT_EQ(server.requests().at(0).query, "q=1.5,2&key=k");

  auto no_lng = geocode(settings, R"({"lat":1.5})");
  ASSERT_FALSE(no_lng);
  EXPECT_EQ(no_lng.error().text(),
            "\"invalid args `lng` for command `reverse_geocode`: command reverse_geocode missing required key lng\"");
}

}  // namespace
