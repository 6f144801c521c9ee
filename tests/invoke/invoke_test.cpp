#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/invoke/child.hpp"
#include "tests/support/fake_bluez.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/pty.hpp"

namespace {

using invoke_test::Options;
namespace fs = std::filesystem;

constexpr const char* kBin = KAVDRON_INVOKE_BIN;

class Invoke : public ::testing::Test {
 protected:

  std::vector<std::string> env() const {
    std::vector<std::string> e = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) e.push_back(std::string(keep) + "=" + v);
    return e;
  }

  fs::path log_file() const { return home / ".local/share/com.kavdron.pos/logs/Kavdron POS.log"; }

  std::vector<std::string> log_lines() const {
    std::ifstream in(log_file());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  kv_test::TempDir tmp{"kv-invoke"};
  fs::path home = tmp.path();
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Reply lines by their "id" text.
std::map<std::string, std::string> by_id(const std::string& out) {
  std::map<std::string, std::string> m;
  static const std::regex id(R"re(^\{"id":([^,]*),)re");
  for (const auto& l : lines_of(out)) {
    std::smatch match;
    if (std::regex_search(l, match, id)) m[match[1]] = l;
  }
  return m;
}

std::string this_host() {
  char buf[HOST_NAME_MAX + 1] = {};
  gethostname(buf, sizeof buf - 1);
  std::string h = buf;
  for (auto p = h.find(".local"); p != std::string::npos; p = h.find(".local", p)) h.erase(p, 6);
  return h;
}

TEST_F(Invoke, AnswersEachRequestLineAndExitsAtEndOfInput) {
  auto o = invoke_test::run(kBin, Options{env(),
                                          "{\"id\":1,\"cmd\":\"Sync_kick\",\"args\":{}}\n"
                                          "{\"id\":2,\"cmd\":\"db_use_user\",\"args\":{\"user_id\":\"u\"}}\n"
                                          "{\"id\":3,\"cmd\":\"get_device_info\",\"args\":{}}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto replies = by_id(o.out);
  ASSERT_EQ(lines_of(o.out).size(), 3u) << o.out;
  EXPECT_EQ(replies["1"], R"({"id":1,"err":"Command Sync_kick not found"})");
  EXPECT_EQ(replies["2"],
            R"({"id":2,"err":"invalid args `userId` for command `db_use_user`: command db_use_user missing required key userId"})");
  EXPECT_EQ(replies["3"], R"({"id":3,"ok":{"device_name":")" + this_host() + R"(","os":"Linux"}})");
}

TEST_F(Invoke, MalformedLinesGetAnErrorLineAndTheRestGoOn) {
  auto o = invoke_test::run(kBin, Options{env(), "{oops\n\n[]\n{\"id\":9}\n{\"id\":\"t\",\"cmd\":\"sync_kick\",\"args\":{\"shopId\":\"s\"}}"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 4u) << o.out;
  EXPECT_EQ(lines[0].rfind(R"({"id":null,"err":"invalid request: )", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], R"({"id":null,"err":"invalid request: expected a JSON object"})");
  EXPECT_EQ(lines[2], R"({"id":9,"err":"invalid request: `cmd` must be a string"})");
  EXPECT_EQ(lines[3], R"({"id":"t","err":"sync not configured"})") << "a last line without newline counts";
}

TEST_F(Invoke, TheCatalogueComesFromTheNamedResourceFolderOnly) {
  const std::string request = "{\"id\":1,\"cmd\":\"hydrate_catalog\",\"args\":{}}\n";
  // A program beside no assets/ does not look for them in the tree it was built from.
  auto unnamed = invoke_test::run(kBin, Options{env(), request});
  ASSERT_EQ(unnamed.exit_code, 0) << unnamed.err;
  EXPECT_EQ(by_id(unnamed.out)["1"], R"({"id":1,"err":"unknown resource folder"})");

  auto e = env();
  e.push_back(std::string("KAVDRON_RESOURCE_DIR=") + KV_SOURCE_APP_DIR);
  auto named = invoke_test::run(kBin, Options{e, request});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(by_id(named.out)["1"], R"({"id":1,"ok":null})");
}

TEST_F(Invoke, WritesTheLogFileInTheRecordFormat) {
  auto o = invoke_test::run(kBin, Options{env(), ""});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  static const std::regex record(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[A-Za-z0-9_:]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .+$)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, record)) << l;
  // The program's own modules log at Info.
  bool host_info = false;
  for (const auto& l : lines) host_info |= l.find("][kavdron_sync_host::db][INFO] local db: ") != std::string::npos;
  EXPECT_TRUE(host_info);
  // The log's standard-output copy goes to standard error, away from the replies.
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_NE(o.err.find(lines.front()), std::string::npos) << o.err;
}

TEST_F(Invoke, MediaCommandsAnswerFromTheCacheOpenedAtStartUp) {
  auto o = invoke_test::run(kBin, Options{env(),
                                          "{\"id\":1,\"cmd\":\"get_cache_usage\"}\n"
                                          "{\"id\":2,\"cmd\":\"get_cache_limits\"}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto replies = by_id(o.out);
  EXPECT_EQ(replies["1"], R"({"id":1,"ok":{"imageSizeBytes":0,"videoSizeBytes":0,"imageCount":0,"videoCount":0,)"
                          R"("totalSizeBytes":0,"oldestAccessedAt":null,"newestAccessedAt":null}})");
  EXPECT_EQ(replies["2"], R"({"id":2,"ok":{"imageLimitBytes":262144000,"videoLimitBytes":524288000}})");
  EXPECT_TRUE(fs::exists(home / ".local/share/com.kavdron.pos/media_cache.db"));
  EXPECT_TRUE(fs::is_directory(home / ".cache/com.kavdron.pos/kavdron_media"));
}

TEST_F(Invoke, WithoutAMediaCacheMediaCommandsFailAndTheRestWork) {
  // The cache folder cannot be made: a file stands where it would go.
  std::ofstream(home / "not-a-folder") << "x";
  auto disabled_env = env();
  disabled_env.push_back("XDG_CACHE_HOME=" + (home / "not-a-folder").string());
  auto o = invoke_test::run(kBin, Options{disabled_env,
                                          "{\"id\":1,\"cmd\":\"get_cache_usage\"}\n"
                                          "{\"id\":2,\"cmd\":\"query_local\",\"args\":{\"sql\":\"SELECT 1 AS one\",\"params\":{}}}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto replies = by_id(o.out);
  EXPECT_EQ(replies["1"], R"({"id":1,"err":"state not managed for field `state` on command `get_cache_usage`"})");
  EXPECT_EQ(replies["2"], R"({"id":2,"ok":[{"one":1}]})");
  // Setup says why, at Error under the media target.
  bool disabled = false;
  for (const auto& l : log_lines())
    disabled |= l.find("][kavdron_desktop_core::media][ERROR] kavdron-media: failed to open cache: ") !=
                    std::string::npos &&
                l.ends_with("; media cache disabled");
  EXPECT_TRUE(disabled);
}

TEST_F(Invoke, WithStandardOutputClosedTheLogFileStillGetsItsRecords) {
  auto o = invoke_test::run(kBin, Options{env(), "{\"id\":1,\"cmd\":\"get_device_info\"}\n", true});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_FALSE(log_lines().empty());
}

TEST_F(Invoke, ALogFileAtTheSizeLimitIsBegunAnew) {
  fs::create_directories(log_file().parent_path());
  { std::ofstream(log_file()) << std::string(40000, 'x'); }
  auto o = invoke_test::run(kBin, Options{env(), ""});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().front(), '[') << "the old content is gone";
  EXPECT_LT(fs::file_size(log_file()), 40000u);
}

TEST_F(Invoke, AHostThatCannotOpenEndsTheProgram) {
  // A folder where the guest database file belongs.
  fs::create_directories(home / ".local/share/com.kavdron.pos/guest.db");
  auto o = invoke_test::run(kBin, Options{env(), "{\"id\":1,\"cmd\":\"get_device_info\"}\n"});
  EXPECT_EQ(o.signal, SIGABRT);
  // The error's debug form: quoted, so the end of the database's text is plain to see.
  EXPECT_NE(o.err.find("Failed to open app DB: \"error returned from database: (code: "), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty()) << "no command runs: " << o.out;
}

TEST_F(Invoke, ASecondInstanceHandsOverAndExits) {
  invoke_test::Running first(kBin, env());
  first.write("{\"id\":1,\"cmd\":\"get_device_info\"}\n");
  // The first instance is past its start-up once it answers.
  ASSERT_EQ(first.read_line().rfind(R"({"id":1,"ok":)", 0), 0u);

  const auto log_before = log_lines();
  auto second = invoke_test::run(kBin, Options{env(), "{\"id\":2,\"cmd\":\"get_device_info\"}\n"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(log_lines(), log_before) << "the second instance leaves the log file alone";
  EXPECT_TRUE(second.out.empty()) << "the second instance runs no command: " << second.out;

  first.write("{\"id\":3,\"cmd\":\"get_device_info\"}\n");
  EXPECT_EQ(first.read_line().rfind(R"({"id":3,"ok":)", 0), 0u) << "the running instance carries on";
  auto end = first.wait();
  EXPECT_EQ(end.exit_code, 0);
}

TEST_F(Invoke, InstancesOfDifferentUsersDataDoNotMeet) {
  invoke_test::Running first(kBin, env());
  first.write("{\"id\":1,\"cmd\":\"get_device_info\"}\n");
  ASSERT_FALSE(first.read_line().empty());

  kv_test::TempDir other_home("kv-invoke");
  auto other_env = env();
  other_env[0] = "HOME=" + other_home.path().string();
  auto other = invoke_test::run(kBin, Options{other_env, "{\"id\":2,\"cmd\":\"get_device_info\"}\n"});
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_EQ(other.out.rfind(R"({"id":2,"ok":)", 0), 0u) << other.out << other.err;
}

TEST_F(Invoke, APrintJobReachesANetworkPrinterAndItsStateIsRead) {
  kv_test::FakePrinter printer;
  ASSERT_TRUE(printer.listening());
  printer.reply(4, 0x12);  // paper present
  printer.reply(2, 0x12);  // online
  const std::string target = R"({"kind":"network","address":")" + printer.address() + R"("})";
  const std::string doc = R"({\"paperMm\":58,\"blocks\":[{\"type\":\"text\",\"text\":\"Kavdron\"}]})";
  auto o = invoke_test::run(
      kBin, Options{env(), "{\"id\":1,\"cmd\":\"printer_check_network\",\"args\":{\"address\":\"" +
                               printer.address() + "\"}}\n" +
                               "{\"id\":2,\"cmd\":\"printer_print\",\"args\":{\"target\":" + target +
                               ",\"doc\":\"" + doc + "\"}}\n" +
                               "{\"id\":3,\"cmd\":\"printer_check_network\",\"args\":{\"address\":\"127.0.0.1:" +
                               std::to_string(kv_test::closed_port()) + "\"}}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto replies = by_id(o.out);
  EXPECT_EQ(replies["1"], R"({"id":1,"ok":"ready"})");
  EXPECT_EQ(replies["2"], R"({"id":2,"ok":null})");
  EXPECT_EQ(replies["3"].rfind(R"({"id":3,"err":{"code":"net_refused",)", 0), 0u) << replies["3"];
  ASSERT_TRUE(printer.wait_closed(2));
  // The commands ran side by side: the job's connection is the one that got more than
  // the two status queries, which come first on it too.
  const auto conns = printer.connections();
  ASSERT_EQ(conns.size(), 2u);
  const auto& job = conns[0].received.size() > conns[1].received.size() ? conns[0] : conns[1];
  const std::vector<std::uint8_t> queries = {0x10, 0x04, 4, 0x10, 0x04, 2};
  ASSERT_GT(job.received.size(), queries.size());
  EXPECT_EQ(std::vector<std::uint8_t>(job.received.begin(), job.received.begin() + 6), queries);
  EXPECT_TRUE(job.fin);
}

TEST_F(Invoke, SyncIsConfiguredAndAShopActivatedFromThePage) {
  invoke_test::Running app(kBin, env());
  // One request at a time: each waits for the one before it.
  auto ask = [&](const std::string& line) {
    app.write(line + "\n");
    for (;;) {
      std::string reply = app.read_line();
      if (!reply.empty() && reply.back() == '\n') reply.pop_back();
      if (reply.empty() || reply.rfind("{\"id\":", 0) == 0) return reply;
    }
  };
  EXPECT_EQ(ask(R"({"id":1,"cmd":"sync_status","args":{"shopId":"s1"}})"), R"({"id":1,"err":"sync not configured"})");
  EXPECT_EQ(ask(R"({"id":2,"cmd":"sync_configure","args":{"config":{"apiBaseUrl":"http://127.0.0.1:9",)"
                R"("coreTables":["orders"],"catalogTables":[]}}})"),
            R"({"id":2,"ok":null})");
  EXPECT_EQ(ask(R"({"id":3,"cmd":"sync_set_auth","args":{"accessToken":"t","expiresAt":0}})"), R"({"id":3,"ok":null})");
  const std::string activated = ask(R"({"id":4,"cmd":"sync_activate","args":{"shopId":"s1"}})");
  EXPECT_EQ(activated.rfind(R"({"id":4,"ok":{"shopId":"s1",)", 0), 0u) << activated;
  EXPECT_EQ(ask(R"({"id":5,"cmd":"sync_list_conflicts","args":{"shopId":"s1"}})"), R"({"id":5,"ok":[]})");
  EXPECT_EQ(ask(R"({"id":6,"cmd":"sync_deactivate"})"), R"({"id":6,"ok":null})");
  EXPECT_EQ(ask(R"({"id":7,"cmd":"sync_status","args":{"shopId":"s1"}})"), R"({"id":7,"ok":null})");
}

TEST_F(Invoke, AShopSyncsFromItsBackEndEndToEnd) {
  kv_test::HttpServer backend;
  backend.start();
  const std::string base = "/v1/shops/s1/sync/";
  backend.on(base + "info", kv_test::ScriptedResponse::json(
                                200, R"({"current_lsn":"0/A0","tables":[{"name":"orders","row_count":2},)"
                                     R"({"name":"products","row_count":1}]})"));
  backend.on(base + "table", [](const kv_test::ServedRequest& r) {
    if (r.query.find("name=products") == 0) {
      return kv_test::ScriptedResponse::json(200, R"({"rows":[{"id":"p1","name":"Tea"}]})");
    }
    if (r.query.find("cursor=") == std::string::npos) {
      return kv_test::ScriptedResponse::json(200, R"({"rows":[{"id":"o1","total":3}],"has_more":true,"next_cursor":"n"})");
    }
    return kv_test::ScriptedResponse::json(200, R"({"rows":[{"id":"o2","total":4}]})");
  });
  backend.on(base + "delta", kv_test::ScriptedResponse::json(200, R"({"events":[]})"));
  backend.on(base + "push", kv_test::ScriptedResponse::json(200, R"({"results":[]})"));

  invoke_test::Running app(kBin, env());
  std::vector<std::string> statuses;
  auto ask = [&](const std::string& line) {
    app.write(line + "\n");
    for (;;) {
      std::string reply = app.read_line();
      if (!reply.empty() && reply.back() == '\n') reply.pop_back();
      if (reply.rfind(R"({"event":"sync:status")", 0) == 0) statuses.push_back(reply);
      if (reply.empty() || reply.rfind("{\"id\":", 0) == 0) return reply;
    }
  };
  ASSERT_EQ(ask(R"({"id":1,"cmd":"execute_local_transaction","args":{"ops":[)"
                R"x({"sql":"CREATE TABLE orders (id TEXT PRIMARY KEY, total INTEGER)","params":{}},)x"
                R"x({"sql":"CREATE TABLE products (id TEXT PRIMARY KEY, name TEXT)","params":{}}]}})x"),
            R"({"id":1,"ok":null})");
  ASSERT_EQ(ask(R"({"id":2,"cmd":"sync_configure","args":{"config":{"apiBaseUrl":")" + backend.base_url() +
                R"(","coreTables":["products"],"catalogTables":[]}}})"),
            R"({"id":2,"ok":null})");
  ASSERT_EQ(ask(R"({"id":3,"cmd":"sync_set_auth","args":{"accessToken":"t","expiresAt":0}})"), R"({"id":3,"ok":null})");
  ASSERT_EQ(ask(R"({"id":4,"cmd":"sync_activate","args":{"shopId":"s1"}})").rfind(R"({"id":4,"ok":{"shopId":"s1",)", 0),
            0u);
  // Status events arrive as the download runs; ask for the status until it is ready.
  std::string status;
  for (int i = 5; i < 2000; ++i) {
    status = ask(R"({"id":)" + std::to_string(i) + R"(,"cmd":"sync_status","args":{"shopId":"s1"}})");
    if (status.find(R"("phase":"ready")") != std::string::npos) break;
  }
  EXPECT_NE(status.find(R"("phase":"ready","readiness":"full","progress":100)"), std::string::npos) << status;
  EXPECT_EQ(ask(R"({"id":"q","cmd":"query_local","args":{"sql":"SELECT id FROM orders ORDER BY id","params":{}}})"),
            R"({"id":"q","ok":[{"id":"o1"},{"id":"o2"}]})");
  EXPECT_EQ(ask(R"({"id":"p","cmd":"query_local","args":{"sql":"SELECT name FROM products","params":{}}})"),
            R"({"id":"p","ok":[{"name":"Tea"}]})");
  ASSERT_FALSE(statuses.empty());
  EXPECT_NE(statuses.back().find(R"("phase":"ready","readiness":"full")"), std::string::npos) << statuses.back();
  EXPECT_EQ(ask(R"({"id":"d","cmd":"sync_deactivate"})"), R"({"id":"d","ok":null})");
}

TEST_F(Invoke, TheCustomerDisplayOpensOnTheFakeMonitorBesideTheTill) {
  auto e = env();
  e.push_back(R"(KAVDRON_FAKE_MONITORS=[{"name":"A","width":1920,"height":1080,"x":0,"y":0},)"
              R"({"name":"B","width":1920,"height":1080,"x":1920,"y":0}])");
  invoke_test::Running app(kBin, e);
  auto ask = [&](const std::string& line) {
    app.write(line + "\n");
    return app.read_line();
  };
  EXPECT_EQ(ask(R"({"id":1,"cmd":"customer_display_screens"})"),
            R"({"id":1,"ok":[{"id":"A","label":"A","width":1920,"height":1080,"isTill":true},)"
            R"({"id":"B","label":"B","width":1920,"height":1080,"isTill":false}]})" "\n");
  EXPECT_EQ(ask(R"({"id":2,"cmd":"customer_display_sync","args":{"enabled":true,"screen":null}})"),
            R"({"id":2,"ok":{"open":true,"screenId":"B"}})" "\n");
  EXPECT_EQ(ask(R"({"id":3,"cmd":"customer_display_sync","args":{"enabled":true,"screen":"A"}})"),
            R"({"id":3,"ok":{"open":true,"screenId":"B"}})" "\n");
  EXPECT_EQ(ask(R"({"id":4,"cmd":"customer_display_sync","args":{"screen":"x"}})"),
            R"({"id":4,"err":"invalid args `enabled` for command `customer_display_sync`: )"
            R"(command customer_display_sync missing required key enabled"})" "\n");
  EXPECT_EQ(ask(R"({"id":5,"cmd":"customer_display_sync","args":{"enabled":false}})"),
            R"({"id":5,"ok":{"open":false,"screenId":null}})" "\n");
  EXPECT_EQ(app.wait().exit_code, 0);
}

TEST_F(Invoke, WithoutASecondMonitorTheDisplayStaysClosed) {
  auto o = invoke_test::run(kBin, Options{env(), R"({"id":1,"cmd":"customer_display_sync","args":{"enabled":true}})" "\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, R"({"id":1,"ok":{"open":false,"screenId":null}})" "\n");
}

TEST_F(Invoke, ThePoleDisplayAndThePortList) {
  kv_test::Pty pty;
  std::string profile = R"({"port_name":")" + pty.path() + R"x( (Pole)","baud_rate":9600,"line_width":4,)x"
                        R"("line_count":2,"clear_command":[12],"line_break_command":[10],"enabled":true})";
  auto o = invoke_test::run(
      kBin, Options{env(), R"({"id":1,"cmd":"write_pole_display","args":{"profile":)" + profile +
                               R"(,"lines":["Tea","2.50 EUR"]}})" "\n"
                               R"({"id":2,"cmd":"list_serial_ports"})" "\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto replies = by_id(o.out);
  EXPECT_EQ(replies["1"], R"({"id":1,"ok":null})");
  EXPECT_EQ(replies["2"], R"({"id":2,"ok":[]})");
  EXPECT_EQ(pty.read_all(), "\x0cTea \n2.50");
}

TEST_F(Invoke, ABluetoothPrintGoesToTheBluezOnTheBusInTheEnvironment) {
  kv_test::PrivateBus bus;
  kv_test::FakeDevice device{"AA:BB:CC:DD:EE:01", "Printer", -60, 517, {}};
  device.services = {{"000018f0-0000-1000-8000-00805f9b34fb", {{"00002af1-0000-1000-8000-00805f9b34fb", {"write"}}}}};
  kv_test::FakeBluez fake(bus.address(), {device});
  auto e = env();
  e.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus.address());
  const std::string target = R"({"kind":"ble","id":"00000000-0000-0000-0000-aabbccddee01"})";
  const std::string doc = R"({\"paperMm\":58,\"blocks\":[{\"type\":\"text\",\"text\":\"Kavdron\"}]})";
  auto o = invoke_test::run(
      kBin, Options{e, "{\"id\":1,\"cmd\":\"printer_print\",\"args\":{\"target\":" + target + ",\"doc\":\"" + doc +
                           "\"}}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(by_id(o.out)["1"], R"({"id":1,"ok":null})") << o.err;
  auto writes = fake.writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0].type, "request");
  EXPECT_EQ(writes[0].characteristic, "00002af1-0000-1000-8000-00805f9b34fb");
}

}  // namespace
