/*
 * Drives the built program from outside: requests go in as JSON lines on standard input, and
 * replies, event lines, files, exit status and the traffic at fake devices and servers are
 * checked. Tests whose requests are known beforehand use run() and look replies up by id; those
 * that react to answers, or need the program alive, use Running and read line by line. The fixture
 * gives each test a home folder of its own, and with it fresh databases, logs and settings. The
 * Access fixture adds a small fake desktop for the plugin operations and their permissions.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/invoke/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_bluez.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/ws_server.hpp"

namespace {

using invoke_test::Options;
namespace fs = std::filesystem;

constexpr const char* kBin = KAVDRON_INVOKE_BIN;

// `home` is initialised from `tmp`, so `tmp` has to be declared first. The program finds its data
// through HOME, which is why two runs within one test share databases and logs while two tests do
// not.
class Invoke : public ::testing::Test {
 protected:

  // The whole environment of the child: execve passes nothing else on, so the developer's display,
  // XDG folders and bus addresses stay out. HOME must remain the first entry, because a test
  // replaces it by index. The sanitizer options are passed on when set, so that an instrumented
  // build behaves as configured.
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) e.push_back(std::string(keep) + "=" + v);
    return e;
  }

  fs::path log_file() const { return home / ".local/share/com.kavdron.pos/logs/Kavdron POS.log"; }

  // A log that does not exist gives an empty list, not an error, so tests that need records check
  // for emptiness themselves.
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
  // The key is the raw JSON text up to the first comma, so the number 1 is found under 1 but the
  // string "t" under "t" with its quotes. Event lines do not match and are dropped.
  static const std::regex id(R"re(^\{"id":([^,]*),)re");
  for (const auto& l : lines_of(out)) {
    std::smatch match;
    // A repeated id keeps the last reply. Looking up an id that was never answered yields an empty
    // string, so the comparison fails and shows it.
    if (std::regex_search(l, match, id)) m[match[1]] = l;
  }
  return m;
}

// The device name expected from the program: the host name with each ".local" removed, so
// "till.local" becomes "till".
std::string this_host() {
  char buf[HOST_NAME_MAX + 1] = {};
  // One byte of the zeroed buffer is held back, so a name that fills the rest is still terminated.
  gethostname(buf, sizeof buf - 1);
  std::string h = buf;
  // The search resumes at the place of the removal, where the following text has moved up:
  // "a.local.local" loses the first suffix, then finds the second at the same position and ends as
  // "a".
  for (auto p = h.find(".local"); p != std::string::npos; p = h.find(".local", p)) h.erase(p, 6);
  return h;
}

// Both refusals turn on exact spelling: `Sync_kick` differs from the existing `sync_kick` by one
// capital, and `user_id` does not stand in for `userId`. Neither keeps the third request from
// being answered.
TEST_F(Invoke, AnswersEachRequestLineAndExitsAtEndOfInput) {
  auto o = invoke_test::run(kBin, Options{env(),
                                          "{\"id\":1,\"cmd\":\"Sync_kick\",\"args\":{}}\n"
                                          "{\"id\":2,\"cmd\":\"db_use_user\",\"args\":{\"user_id\":\"u\"}}\n"
                                          "{\"id\":3,\"cmd\":\"get_device_info\",\"args\":{}}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // Looked up by id, since replies may come in another order than the requests. The line count
  // beside it shows that nothing else was printed.
  auto replies = by_id(o.out);
  ASSERT_EQ(lines_of(o.out).size(), 3u) << o.out;
  EXPECT_EQ(replies["1"], R"({"id":1,"err":"Command Sync_kick not found"})");
  EXPECT_EQ(replies["2"],
            R"({"id":2,"err":"invalid args `userId` for command `db_use_user`: command db_use_user missing required key userId"})");
  EXPECT_EQ(replies["3"], R"({"id":3,"ok":{"device_name":")" + this_host() + R"(","os":"Linux"}})");
}

TEST_F(Invoke, MalformedLinesGetAnErrorLineAndTheRestGoOn) {
  // Five input lines, four replies: the blank one is passed over in silence. The replies are
  // compared by position here because two of them have a null id.
  auto o = invoke_test::run(kBin, Options{env(), "{oops\n\n[]\n{\"id\":9}\n{\"id\":\"t\",\"cmd\":\"sync_kick\",\"args\":{\"shopId\":\"s\"}}"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 4u) << o.out;
  // The start alone is compared, as the JSON parser's own message follows it.
  EXPECT_EQ(lines[0].rfind(R"({"id":null,"err":"invalid request: )", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], R"({"id":null,"err":"invalid request: expected a JSON object"})");
  // An object that can be read keeps its id in the error, so the caller can still match the reply;
  // the two lines before it had no id to give back.
  EXPECT_EQ(lines[2], R"({"id":9,"err":"invalid request: `cmd` must be a string"})");
  EXPECT_EQ(lines[3], R"({"id":"t","err":"sync not configured"})") << "a last line without newline counts";
}

TEST_F(Invoke, TheCatalogueComesFromTheNamedResourceFolderOnly) {
  // The same request is sent twice and the environment is the one thing changed between the runs,
  // so the different answers come from KAVDRON_RESOURCE_DIR.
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
  // Empty input makes the program start, meet the end of input and leave, so the records checked
  // here come from start-up and shut-down alone.
  auto o = invoke_test::run(kBin, Options{env(), ""});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  // Date, time, target and level in brackets, then the text, as in
  // "[2024-05-09][14:03:07][kavdron_sync_host::db][INFO] local db: ...". The match covers the
  // whole line, so a record broken over two lines would fail on its second half.
  static const std::regex record(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[A-Za-z0-9_:]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .+$)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, record)) << l;
  // The program's own modules log at Info.
  bool host_info = false;
  for (const auto& l : lines) host_info |= l.find("][kavdron_sync_host::db][INFO] local db: ") != std::string::npos;
  EXPECT_TRUE(host_info);
  // The log's standard-output copy goes to standard error, away from the replies.
  EXPECT_TRUE(o.out.empty()) << o.out;
  // The first record of the file has to turn up in standard error word for word, which shows that
  // both carry the same format.
  EXPECT_NE(o.err.find(lines.front()), std::string::npos) << o.err;
}

TEST_F(Invoke, MediaCommandsAnswerFromTheCacheOpenedAtStartUp) {
  // Neither request has an `args` member; a command without parameters accepts that.
  auto o = invoke_test::run(kBin, Options{env(),
                                          "{\"id\":1,\"cmd\":\"get_cache_usage\"}\n"
                                          "{\"id\":2,\"cmd\":\"get_cache_limits\"}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto replies = by_id(o.out);
  EXPECT_EQ(replies["1"], R"({"id":1,"ok":{"imageSizeBytes":0,"videoSizeBytes":0,"imageCount":0,"videoCount":0,)"
                          R"("totalSizeBytes":0,"oldestAccessedAt":null,"newestAccessedAt":null}})");
  // The default limits are 250 and 500 MiB: 250 * 1024 * 1024 = 262144000, and twice that for
  // video.
  EXPECT_EQ(replies["2"], R"({"id":2,"ok":{"imageLimitBytes":262144000,"videoLimitBytes":524288000}})");
  EXPECT_TRUE(fs::exists(home / ".local/share/com.kavdron.pos/media_cache.db"));
  EXPECT_TRUE(fs::is_directory(home / ".cache/com.kavdron.pos/kavdron_media"));
}

TEST_F(Invoke, WithoutAMediaCacheMediaCommandsFailAndTheRestWork) {
  // The cache folder cannot be made: a file stands where it would go.
  std::ofstream(home / "not-a-folder") << "x";
  auto disabled_env = env();
  // Creating a folder below a regular file fails whatever the user's rights, so this also holds
  // when the tests run as root. Database and log folders do not depend on this variable and work
  // as usual.
  disabled_env.push_back("XDG_CACHE_HOME=" + (home / "not-a-folder").string());
  auto o = invoke_test::run(kBin, Options{disabled_env,
                                          "{\"id\":1,\"cmd\":\"get_cache_usage\"}\n"
                                          "{\"id\":2,\"cmd\":\"query_local\",\"args\":{\"sql\":\"SELECT 1 AS one\",\"params\":{}}}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto replies = by_id(o.out);
  // The command still exists but its state was never registered, hence an error about the state
  // and not "not found".
  EXPECT_EQ(replies["1"], R"({"id":1,"err":"state not managed for field `state` on command `get_cache_usage`"})");
  EXPECT_EQ(replies["2"], R"({"id":2,"ok":[{"one":1}]})");
  // Setup says why, at Error under the media target.
  bool disabled = false;
  // Matched at both ends, because the reason in the middle is worded by the system.
  for (const auto& l : log_lines())
    disabled |= l.find("][kavdron_desktop_core::media][ERROR] kavdron-media: failed to open cache: ") !=
                    std::string::npos &&
                l.ends_with("; media cache disabled");
  EXPECT_TRUE(disabled);
}

TEST_F(Invoke, WithStandardOutputClosedTheLogFileStillGetsItsRecords) {
  // The third option closes descriptor 1 before the program starts, so the reply has nowhere to go
  // and is not looked at. What counts is a normal exit and a log that was written all the same.
  auto o = invoke_test::run(kBin, Options{env(), "{\"id\":1,\"cmd\":\"get_device_info\"}\n", true});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_FALSE(log_lines().empty());
}

TEST_F(Invoke, ALogFileAtTheSizeLimitIsBegunAnew) {
  // The program has not run yet, so the log folder must be made by hand before a file can be
  // planted in it.
  fs::create_directories(log_file().parent_path());
  { std::ofstream(log_file()) << std::string(40000, 'x'); }
  auto o = invoke_test::run(kBin, Options{env(), ""});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  // A new record begins with '[' and the planted text with 'x', so the first character tells a
  // fresh file from one that was appended to. The size check rules out old content further down.
  EXPECT_EQ(lines.front().front(), '[') << "the old content is gone";
  EXPECT_LT(fs::file_size(log_file()), 40000u);
}

// The database is opened before any request is read, so a failure there ends the run with an abort
// and an empty standard output. The program dies by signal, which leaves exit_code at -1; hence
// the check on `signal`.
TEST_F(Invoke, AHostThatCannotOpenEndsTheProgram) {
  // A folder where the guest database file belongs.
  fs::create_directories(home / ".local/share/com.kavdron.pos/guest.db");
  auto o = invoke_test::run(kBin, Options{env(), "{\"id\":1,\"cmd\":\"get_device_info\"}\n"});
  EXPECT_EQ(o.signal, SIGABRT);
  // The error's debug form: quoted, so the end of the database's text is plain to see.
  EXPECT_NE(o.err.find("Failed to open app DB: \"error returned from database: (code: "), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty()) << "no command runs: " << o.out;
}

// Both launches have the same environment and so the same data folder. The second must end
// normally without answering its request, and the first must still answer afterwards.
TEST_F(Invoke, ASecondInstanceHandsOverAndExits) {
  invoke_test::Running first(kBin, env());
  first.write("{\"id\":1,\"cmd\":\"get_device_info\"}\n");
  // The first instance is past its start-up once it answers.
  ASSERT_EQ(first.read_line().rfind(R"({"id":1,"ok":)", 0), 0u);

  // Taken once the first instance has answered and sits idle, so a difference afterwards would
  // come from the second launch.
  const auto log_before = log_lines();
  auto second = invoke_test::run(kBin, Options{env(), "{\"id\":2,\"cmd\":\"get_device_info\"}\n"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(log_lines(), log_before) << "the second instance leaves the log file alone";
  EXPECT_TRUE(second.out.empty()) << "the second instance runs no command: " << second.out;

  first.write("{\"id\":3,\"cmd\":\"get_device_info\"}\n");
  EXPECT_EQ(first.read_line().rfind(R"({"id":3,"ok":)", 0), 0u) << "the running instance carries on";
  // wait() closes the input first; that end of input is what makes the instance leave.
  auto end = first.wait();
  EXPECT_EQ(end.exit_code, 0);
}

TEST_F(Invoke, InstancesOfDifferentUsersDataDoNotMeet) {
  invoke_test::Running first(kBin, env());
  first.write("{\"id\":1,\"cmd\":\"get_device_info\"}\n");
  // Waiting for a reply makes sure the first instance is fully up, so the second launch would meet
  // it if the two were not kept apart.
  ASSERT_FALSE(first.read_line().empty());

  kv_test::TempDir other_home("kv-invoke");
  auto other_env = env();
  // Replaces the HOME entry that env() puts first. With the home as the one difference, the second
  // program runs its own command instead of handing over.
  other_env[0] = "HOME=" + other_home.path().string();
  auto other = invoke_test::run(kBin, Options{other_env, "{\"id\":2,\"cmd\":\"get_device_info\"}\n"});
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_EQ(other.out.rfind(R"({"id":2,"ok":)", 0), 0u) << other.out << other.err;
}

// A database request runs on the thread that read it while the other thread reads on: a
// request sent behind a slow one is still read and answered first.
TEST_F(Invoke, ARequestBehindASlowQueryIsAnsweredFirst) {
  invoke_test::Running app(kBin, env());
  // Passes over event lines. An empty string means the output has ended and is returned as well,
  // so a program that died fails the comparison instead of looping here for good.
  auto next_reply = [&] {
    for (;;) {
      std::string line = app.read_line();
      if (line.empty() || line.rfind("{\"id\":", 0) == 0) return line;
    }
  };
  // A first round trip gets start-up out of the way, so the order seen below depends on the two
  // requests alone.
  app.write(R"({"id":0,"cmd":"query_local","args":{"sql":"SELECT 1 AS one","params":{}}})" "\n");
  ASSERT_EQ(next_reply(), R"({"id":0,"ok":[{"one":1}]})" "\n");
  // Both requests go in one write, so the quick one is already waiting while the slow one runs.
  // The recursion counts x from 1 to 3000000, which is long enough to be overtaken and gives n =
  // 3000000. The quick request changes the schema, so the test also shows that a long read does
  // not hold up a write.
  app.write(R"({"id":"slow","cmd":"query_local","args":{"sql":)"
            R"("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000))"
            R"( SELECT count(*) AS n FROM c","params":{}}})" "\n"
            R"x({"id":"quick","cmd":"execute_local","args":{"sql":"CREATE TABLE t (a)","params":{}}})x" "\n");
  EXPECT_EQ(next_reply(), R"({"id":"quick","ok":{"rowsAffected":0}})" "\n");
  EXPECT_EQ(next_reply(), R"({"id":"slow","ok":[{"n":3000000}]})" "\n");
  app.close_input();
  EXPECT_EQ(app.wait().exit_code, 0);
}

// Three requests: a status check, a print job, and a check of a port where nothing listens. The
// first two reach the fake printer, and the third has to come back as a refused connection with
// its own error code.
TEST_F(Invoke, APrintJobReachesANetworkPrinterAndItsStateIsRead) {
  kv_test::FakePrinter printer;
  ASSERT_TRUE(printer.listening());
  // The answers the fake gives to status queries 4 and 2; with both good, the check reports
  // "ready" and the job is let through.
  printer.reply(4, 0x12);  // paper present
  printer.reply(2, 0x12);  // online
  const std::string target = R"({"kind":"network","address":")" + printer.address() + R"("})";
  // The `doc` argument is itself a JSON text inside a string, so its quotes are escaped once more;
  // the raw literal keeps those backslashes as they stand.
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
  // Two connections are expected, one for the check and one for the job, as the third request went
  // to another port. The recorded bytes are read after both have closed, so they are complete.
  ASSERT_TRUE(printer.wait_closed(2));
  // The commands ran side by side: the job's connection is the one that got more than
  // the two status queries, which come first on it too.
  const auto conns = printer.connections();
  ASSERT_EQ(conns.size(), 2u);
  const auto& job = conns[0].received.size() > conns[1].received.size() ? conns[0] : conns[1];
  // Each query is the three bytes 0x10 0x04 n, here with n = 4 and then n = 2. The job must be
  // longer than these six bytes, or nothing was printed after the queries.
  const std::vector<std::uint8_t> queries = {0x10, 0x04, 4, 0x10, 0x04, 2};
  ASSERT_GT(job.received.size(), queries.size());
  EXPECT_EQ(std::vector<std::uint8_t>(job.received.begin(), job.received.begin() + 6), queries);
  EXPECT_TRUE(job.fin);
}

// Writes one request line and reads up to its reply (or the end of output), one request at a
// time; the event lines read on the way are added to `events` when given.
std::string ask_line(invoke_test::Running& app, const std::string& line, std::vector<std::string>* events = nullptr) {
  // Because it stops at the first line with an id, one request must be answered before the next is
  // sent. The newline is removed, so expected texts are written without one.
  app.write(line + "\n");
  for (;;) {
    std::string reply = app.read_line();
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    if (events && reply.rfind(R"({"event":)", 0) == 0) events->push_back(reply);
    // An empty line stands for the end of output and ends the loop too; the caller's comparison
    // then fails.
    if (reply.empty() || reply.rfind("{\"id\":", 0) == 0) return reply;
  }
}

// The order is the point: the same status question is an error before sync_configure and null
// after sync_deactivate. Configuration, sign-in and activation each have to succeed before the
// next step, and the conflict list is asked for while the shop is active.
TEST_F(Invoke, SyncIsConfiguredAndAShopActivatedFromThePage) {
  invoke_test::Running app(kBin, env());
  auto ask = [&](const std::string& line) { return ask_line(app, line); };
  EXPECT_EQ(ask(R"({"id":1,"cmd":"sync_status","args":{"shopId":"s1"}})"), R"({"id":1,"err":"sync not configured"})");
  EXPECT_EQ(ask(R"({"id":2,"cmd":"sync_configure","args":{"config":{"apiBaseUrl":"http://127.0.0.1:9",)"
                R"("coreTables":["orders"],"catalogTables":[]}}})"),
            R"({"id":2,"ok":null})");
  EXPECT_EQ(ask(R"({"id":3,"cmd":"sync_set_auth","args":{"accessToken":"t","expiresAt":0}})"), R"({"id":3,"ok":null})");
  const std::string activated = ask(R"({"id":4,"cmd":"sync_activate","args":{"shopId":"s1"}})");
  // Just the beginning is fixed; the rest of the activation reply describes progress and may
  // differ from run to run.
  EXPECT_EQ(activated.rfind(R"({"id":4,"ok":{"shopId":"s1",)", 0), 0u) << activated;
  EXPECT_EQ(ask(R"({"id":5,"cmd":"sync_list_conflicts","args":{"shopId":"s1"}})"), R"({"id":5,"ok":[]})");
  EXPECT_EQ(ask(R"({"id":6,"cmd":"sync_deactivate"})"), R"({"id":6,"ok":null})");
  EXPECT_EQ(ask(R"({"id":7,"cmd":"sync_status","args":{"shopId":"s1"}})"), R"({"id":7,"ok":null})");
}

// The whole first download against a scripted back end: `info` names the tables, `table` hands out
// their rows, and the local tables are queried at the end. `orders` is left out of coreTables on
// purpose, so its rows show that the other tables are fetched as well.
TEST_F(Invoke, AShopSyncsFromItsBackEndEndToEnd) {
  kv_test::HttpServer backend;
  backend.start();
  const std::string base = "/v1/shops/s1/sync/";
  backend.on(base + "info", kv_test::ScriptedResponse::json(
                                200, R"({"current_lsn":"0/A0","tables":[{"name":"orders","row_count":2},)"
                                     R"({"name":"products","row_count":1}]})"));
  // Serves `products` in one answer and `orders` in two pages. A request without a cursor gets o1
  // with has_more and the cursor "n"; the follow-up carries a cursor and gets o2. Both ids in the
  // final query prove that the second page was asked for. The test for `products` expects `name`
  // to be the first query parameter.
  backend.on(base + "table", [](const kv_test::ServedRequest& r) {
    if (r.query.find("name=products") == 0) {
      return kv_test::ScriptedResponse::json(200, R"({"rows":[{"id":"p1","name":"Tea"}]})");
    }
    if (r.query.find("cursor=") == std::string::npos) {
      return kv_test::ScriptedResponse::json(200, R"({"rows":[{"id":"o1","total":3}],"has_more":true,"next_cursor":"n"})");
    }
    return kv_test::ScriptedResponse::json(200, R"({"rows":[{"id":"o2","total":4}]})");
  });
  // No changes to fetch and none accepted, so the rows checked below come from the table download
  // alone.
  backend.on(base + "delta", kv_test::ScriptedResponse::json(200, R"({"events":[]})"));
  backend.on(base + "push", kv_test::ScriptedResponse::json(200, R"({"results":[]})"));

  invoke_test::Running app(kBin, env());
  std::vector<std::string> events;
  auto ask = [&](const std::string& line) { return ask_line(app, line, &events); };
  // The local tables are made before the shop is activated, so the download has somewhere to put
  // its rows.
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
  // Numbers 5 to 1999 serve as ids and bound the loop. No pause is needed, as each turn waits for
  // a reply, and the events that come in between are collected on the way.
  for (int i = 5; i < 2000; ++i) {
    status = ask(R"({"id":)" + std::to_string(i) + R"(,"cmd":"sync_status","args":{"shopId":"s1"}})");
    if (status.find(R"("phase":"ready")") != std::string::npos) break;
  }
  EXPECT_NE(status.find(R"("phase":"ready","readiness":"full","progress":100)"), std::string::npos) << status;
  EXPECT_EQ(ask(R"({"id":"q","cmd":"query_local","args":{"sql":"SELECT id FROM orders ORDER BY id","params":{}}})"),
            R"({"id":"q","ok":[{"id":"o1"},{"id":"o2"}]})");
  EXPECT_EQ(ask(R"({"id":"p","cmd":"query_local","args":{"sql":"SELECT name FROM products","params":{}}})"),
            R"({"id":"p","ok":[{"name":"Tea"}]})");
  std::vector<std::string> statuses;
  // Other events may be mixed in, so the status ones are picked out first. The last of them has to
  // agree with the status the command reported.
  for (const auto& e : events) {
    if (e.rfind(R"({"event":"sync:status")", 0) == 0) statuses.push_back(e);
  }
  ASSERT_FALSE(statuses.empty());
  EXPECT_NE(statuses.back().find(R"("phase":"ready","readiness":"full")"), std::string::npos) << statuses.back();
  EXPECT_EQ(ask(R"({"id":"d","cmd":"sync_deactivate"})"), R"({"id":"d","ok":null})");
}

// Runs in two stages: the ordinary download until the link is live, then one change pushed over
// the socket. That change must show in the table, as a "changed" event, and as the original
// message passed on to the page.
TEST_F(Invoke, ABackEndChangeReachesTheLocalTableOverTheRealtimeLink) {
  // One port for the whole back end: the REST answers behind the WebSocket server.
  kv_test::HttpServer rest;
  rest.start();
  kv_test::WsServer backend;
  backend.start();
  // The client is given a single base address, so plain HTTP requests arriving at the WebSocket
  // port are handed on to the REST server.
  backend.pass_http_to(rest.port());
  backend.script({kv_test::WsScript{.on_first = {kv_test::WsOut::text(R"({"type":"ready","lsn":"0/A0"})")}}});
  const std::string base = "/v1/shops/s1/sync/";
  rest.on(base + "info", kv_test::ScriptedResponse::json(
                             200, R"({"current_lsn":"0/A0","tables":[{"name":"products","row_count":1}]})"));
  rest.on(base + "table", kv_test::ScriptedResponse::json(200, R"({"rows":[{"id":"p1","name":"Tea"}]})"));
  rest.on(base + "delta", kv_test::ScriptedResponse::json(200, R"({"events":[]})"));
  rest.on(base + "push", kv_test::ScriptedResponse::json(200, R"({"results":[]})"));

  invoke_test::Running app(kBin, env());
  std::vector<std::string> events;
  auto ask = [&](const std::string& line) { return ask_line(app, line, &events); };
  // Asks `line` (its id numbered on) until `done` holds of the reply, for at most 30 s.
  int next_id = 10;
  // `line` starts at "cmd" and brings the closing brace, since the id is put in front of it here.
  // Ids count up from 10, clear of those written out below. If the time runs out, the last reply
  // is returned, so callers check it again and get it in the failure message.
  auto ask_until = [&](const std::string& line, const std::function<bool(const std::string&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string reply;
    while (std::chrono::steady_clock::now() < end) {
      reply = ask(R"({"id":)" + std::to_string(next_id++) + "," + line);
      if (done(reply)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reply;
  };
  ASSERT_EQ(ask(R"({"id":1,"cmd":"execute_local_transaction","args":{"ops":[)"
                R"x({"sql":"CREATE TABLE products (id TEXT PRIMARY KEY, name TEXT)","params":{}}]}})x"),
            R"({"id":1,"ok":null})");
  ASSERT_EQ(ask(R"({"id":2,"cmd":"sync_configure","args":{"config":{"apiBaseUrl":"http://127.0.0.1:)" +
                std::to_string(backend.port()) + R"(","coreTables":["products"],"catalogTables":[]}}})"),
            R"({"id":2,"ok":null})");
  ASSERT_EQ(ask(R"({"id":3,"cmd":"sync_set_auth","args":{"accessToken":"t","expiresAt":0}})"), R"({"id":3,"ok":null})");
  ASSERT_EQ(ask(R"({"id":4,"cmd":"sync_activate","args":{"shopId":"s1"}})").rfind(R"({"id":4,"ok":{"shopId":"s1",)", 0),
            0u);
  // Both conditions are needed: the download can be ready before the socket is live, and the
  // change below is meant to travel over the socket.
  auto status = ask_until(R"("cmd":"sync_status","args":{"shopId":"s1"}})", [](const std::string& r) {
    return r.find(R"("phase":"ready")") != std::string::npos && r.find(R"("live":true)") != std::string::npos;
  });
  ASSERT_NE(status.find(R"("live":true)"), std::string::npos) << status;
  // One handshake means the link came up without reconnecting. Its target carries the token given
  // to sync_set_auth.
  ASSERT_EQ(backend.handshakes().size(), 1u);
  EXPECT_EQ(backend.handshakes()[0].target, "/v1/realtime/ws?token=t");
  // The subscription names the shop, with an empty position and an empty table list, and it is the
  // one text sent so far.
  EXPECT_EQ(backend.texts(0),
            std::vector<std::string>{R"({"last_lsn":"","shop_id":"s1","tables":[],"type":"subscribe"})"});
  EXPECT_EQ(ask(R"({"id":5,"cmd":"query_local","args":{"sql":"SELECT name FROM products","params":{}}})"),
            R"({"id":5,"ok":[{"name":"Tea"}]})");

  // The row changes on the back end, which says so over the socket.
  events.clear();
  // One position past the 0/A0 that the download ended at, so the change counts as new.
  const std::string change =
      R"({"type":"event","event":{"event":"UPDATE","table":"products","row":{"id":"p1","name":"Green tea"},)"
      R"("lsn":"0/A1","shop_id":"s1"}})";
  backend.send(0, {kv_test::WsOut::text(change)});
  const std::string changed = R"({"event":"sync:changed","payload":{"shopId":"s1","tables":["products"]}})";
  // Waits for the row and the event together, since either may be seen first; stopping at the row
  // could miss an event still on its way.
  auto rows = ask_until(R"("cmd":"query_local","args":{"sql":"SELECT name FROM products","params":{}}})",
                        [&](const std::string& r) {
                          return r.find(R"([{"name":"Green tea"}])") != std::string::npos &&
                                 std::find(events.begin(), events.end(), changed) != events.end();
                        });
  EXPECT_NE(rows.find(R"("ok":[{"name":"Green tea"}])"), std::string::npos) << rows;
  EXPECT_NE(std::find(events.begin(), events.end(), changed), events.end());
  // The message is passed on as a string inside an array, not as parsed JSON, so its quotes appear
  // escaped in the event line. dump() does that escaping, and ordered_json keeps the keys in the
  // written order, which a comparison of whole lines needs.
  nlohmann::ordered_json forwarded = {{"event", "sync:realtime"},
                                      {"payload", {{"shopId", "s1"}, {"messages", nlohmann::ordered_json::array({change})}}}};
  EXPECT_NE(std::find(events.begin(), events.end(), forwarded.dump()), events.end());
  EXPECT_EQ(ask(R"({"id":"d","cmd":"sync_deactivate"})"), R"({"id":"d","ok":null})");
  // The reply to sync_deactivate and the closing of the socket are separate events, so the close
  // is waited for.
  ASSERT_TRUE(kv_test::eventually([&] { return backend.client_close(0).has_value(); }));
}

// Monitor A is the till's, and B starts at x = 1920, where A ends. With no screen named the
// display goes to B, and naming A gives B again, because the till's own screen is not used for the
// customer.
TEST_F(Invoke, TheCustomerDisplayOpensOnTheFakeMonitorBesideTheTill) {
  auto e = env();
  e.push_back(R"(KAVDRON_FAKE_MONITORS=[{"name":"A","width":1920,"height":1080,"x":0,"y":0},)"
              R"({"name":"B","width":1920,"height":1080,"x":1920,"y":0}])");
  invoke_test::Running app(kBin, e);
  // Reads exactly one line per request, so an event line in between would be taken for the reply.
  // The newline is kept, which is why the expected texts end in one.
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
  // `enabled` is required, unlike `screen`, which another test leaves out.
  EXPECT_EQ(ask(R"({"id":4,"cmd":"customer_display_sync","args":{"screen":"x"}})"),
            R"({"id":4,"err":"invalid args `enabled` for command `customer_display_sync`: )"
            R"(command customer_display_sync missing required key enabled"})" "\n");
  EXPECT_EQ(ask(R"({"id":5,"cmd":"customer_display_sync","args":{"enabled":false}})"),
            R"({"id":5,"ok":{"open":false,"screenId":null}})" "\n");
  EXPECT_EQ(app.wait().exit_code, 0);
}

// No fake monitors are set and the child gets no display, so there is no second screen. That is an
// ordinary answer with `open` false, not an error.
TEST_F(Invoke, WithoutASecondMonitorTheDisplayStaysClosed) {
  auto o = invoke_test::run(kBin, Options{env(), R"({"id":1,"cmd":"customer_display_sync","args":{"enabled":true}})" "\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, R"({"id":1,"ok":{"open":false,"screenId":null}})" "\n");
}

TEST_F(Invoke, ThePoleDisplayAndThePortList) {
  kv_test::Pty pty;
  // The port name carries a label after the path, as in "/dev/pts/3 (Pole)"; the write still has
  // to reach the device, so the label cannot be part of what is opened. The clear command is byte
  // 12 and the line break byte 10.
  std::string profile = R"({"port_name":")" + pty.path() + R"x( (Pole)","baud_rate":9600,"line_width":4,)x"
                        R"("line_count":2,"clear_command":[12],"line_break_command":[10],"enabled":true})";
  auto o = invoke_test::run(
      kBin, Options{env(), R"({"id":1,"cmd":"write_pole_display","args":{"profile":)" + profile +
                               R"(,"lines":["Tea","2.50 EUR"]}})" "\n"
                               R"({"id":2,"cmd":"list_serial_ports"})" "\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto replies = by_id(o.out);
  EXPECT_EQ(replies["1"], R"({"id":1,"ok":null})");
  // The pseudo-terminal in use does not count as a serial port, so the list stays empty.
  EXPECT_EQ(replies["2"], R"({"id":2,"ok":[]})");
  // Each line is fitted to the width of 4: "Tea" is padded to "Tea " and "2.50 EUR" is cut to
  // "2.50". The clear byte comes first, and the line break stands between the lines, not after the
  // last.
  EXPECT_EQ(pty.read_all(), "\x0cTea \n2.50");
}

TEST_F(Invoke, ABluetoothPrintGoesToTheBluezOnTheBusInTheEnvironment) {
  kv_test::PrivateBus bus;
  // One device with one service, whose single characteristic accepts plain writes.
  kv_test::FakeDevice device{"AA:BB:CC:DD:EE:01", "Printer", -60, 517, {}};
  device.services = {{"000018f0-0000-1000-8000-00805f9b34fb", {{"00002af1-0000-1000-8000-00805f9b34fb", {"write"}}}}};
  kv_test::FakeBluez fake(bus.address(), {device});
  auto e = env();
  // Points the program at the private bus, so the machine's own Bluetooth service is not involved.
  e.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus.address());
  // The target id ends in the device address in lower case without colons: AA:BB:CC:DD:EE:01 gives
  // aabbccddee01.
  const std::string target = R"({"kind":"ble","id":"00000000-0000-0000-0000-aabbccddee01"})";
  const std::string doc = R"({\"paperMm\":58,\"blocks\":[{\"type\":\"text\",\"text\":\"Kavdron\"}]})";
  auto o = invoke_test::run(
      kBin, Options{e, "{\"id\":1,\"cmd\":\"printer_print\",\"args\":{\"target\":" + target + ",\"doc\":\"" + doc +
                           "\"}}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(by_id(o.out)["1"], R"({"id":1,"ok":null})") << o.err;
  auto writes = fake.writes();
  ASSERT_FALSE(writes.empty());
  // The characteristic offers "write", so the data goes out as write requests.
  EXPECT_EQ(writes[0].type, "request");
  EXPECT_EQ(writes[0].characteristic, "00002af1-0000-1000-8000-00805f9b34fb");
}

}  // namespace

// ---- the access-control list, end to end ----

class Access : public Invoke {
 protected:
  void SetUp() override {
    fs::create_directories(home / "Downloads");
    fs::create_directories(bin);
    // The desktop the opener meets, in the temp XDG homes alone: a browser for https and a
    // viewer for CSV, PDF and HTML files, both recording what they were handed, chosen as defaults
    // in mimeapps.list; the file types come from a glob list of the data home.
    const fs::path apps = home / ".local/share/applications";
    fs::create_directories(apps);
    fs::create_directories(home / ".local/share/mime");
    fs::create_directories(home / ".config");
    // Appends its arguments as one line, so each launch adds a line to `opened`. The desktop
    // entries pass "browser" or "viewer" as the first word, which tells the tests which
    // application was chosen.
    script("record", "printf '%s\\n' \"$*\" >> '" + (tmp / "opened").string() + "'\n");
    std::ofstream(apps / "fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=\"" << (bin / "record").string()
        << "\" browser %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
    std::ofstream(apps / "fake-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"" << (bin / "record").string()
        << "\" viewer %f\nMimeType=text/csv;application/pdf;text/html;\n";
    std::ofstream(home / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
           "x-scheme-handler/http=fake-browser.desktop\ntext/csv=fake-viewer.desktop\n"
           "application/pdf=fake-viewer.desktop\ntext/html=fake-viewer.desktop\n";
    // Each line is weight, type and pattern. Without this list the .csv, .pdf and .html files
    // would have no type here, and so no default application.
    std::ofstream(home / ".local/share/mime/globs2") << "50:text/csv:*.csv\n50:application/pdf:*.pdf\n50:text/html:*.html\n";
    // xdg-open is not the opener: a run of it would show in the record. The deep-link
    // registration's xdg-mime leaves mimeapps.list alone.
    script("xdg-open", "printf 'xdg-open %s\\n' \"$*\" >> '" + (tmp / "opened").string() + "'\n");
    script("xdg-mime", "exit 0\n");
  }
  // Replaces a script of the same name. The temporary stream is closed at the end of its
  // statement, before the file is made executable; a script still open for writing could not be
  // run.
  void script(const std::string& name, const std::string& body) const {
    std::ofstream(bin / name) << "#!/bin/sh\n" << body;
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  // Hides the base version, so tests on this fixture get the extended environment. It builds on
  // the base list, which keeps HOME in first place.
  std::vector<std::string> env() const {
    auto e = Invoke::env();
    for (auto& v : e)
      if (v.starts_with("PATH=")) v = "PATH=" + bin.string() + ":/usr/bin:/bin";
    // This only names the folder; ask() creates it before starting the program.
    e.push_back("TMPDIR=" + (tmp / "t").string());
    // The system's own desktop entries and defaults stay out; GIO reaches no session bus.
    e.push_back("XDG_DATA_DIRS=" + (home / ".local/share").string());
    e.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    e.push_back("XDG_CONFIG_DIRS=" + (home / ".config").string());
    e.push_back("GIO_USE_VFS=local");
    e.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp / "no-bus").string());
    return e;
  }
  // One whole run of the program for each call, so a second call sees nothing of the first but
  // what was left on disk. The full output is kept in `out`, because by_id drops the event lines.
  std::map<std::string, std::string> ask(const std::string& input) {
    fs::create_directories(tmp / "t");
    auto o = invoke_test::run(kBin, Options{env(), input});
    // The function returns a value, so a fatal assertion cannot be used here; the failure is
    // recorded and the test goes on.
    EXPECT_EQ(o.exit_code, 0) << o.err;
    out = o.out;
    return by_id(o.out);
  }
  // Empty as long as nothing has been opened, since a missing file reads as no text.
  std::string opened() const {
    std::ifstream in(tmp / "opened");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path bin = tmp / "bin";
  fs::path data = home / ".local/share/com.kavdron.pos";
  std::string out;
};

// Walks through the ways a request is judged. Without `window` it counts as coming from `main`,
// and without `url` from the program's own page. Windows matter for plugin operations: `receipt-7`
// may ask for the version, while `receipt` may not. A command of the program itself is answered
// even in window `foo`, but a foreign page gets neither kind.
TEST_F(Access, TheWindowAndThePageDecide) {
  auto r = ask(
      "{\"id\":1,\"op\":\"plugin:app|version\",\"window\":\"receipt-7\"}\n"
      "{\"id\":2,\"op\":\"plugin:app|version\",\"window\":\"receipt\"}\n"
      "{\"id\":3,\"op\":\"customer_display_screens\",\"window\":\"foo\"}\n"
      "{\"id\":4,\"op\":\"customer_display_screens\",\"url\":\"https://evil.example/\"}\n"
      "{\"id\":5,\"op\":\"plugin:app|version\",\"url\":\"https://evil.example/\"}\n"
      "{\"id\":6,\"op\":\"plugin:window|set_position\",\"args\":{}}\n"
      "{\"id\":7,\"op\":\"plugin:log|log\",\"args\":{}}\n"
      "{\"id\":8,\"op\":\"plugin:shell|spawn\",\"args\":{}}\n"
      "{\"id\":9,\"op\":\"plugin:deep-link|register\",\"args\":{}}\n"
      "{\"id\":10,\"op\":\"plugin:store|load\",\"window\":\"customer-display\"}\n"
      "{\"id\":11,\"op\":\"plugin:app|version\",\"url\":\"kavdron://localhost.evil/\"}\n");
  EXPECT_EQ(r["1"], R"({"id":1,"ok":"0.1.41"})");
  EXPECT_EQ(r["2"], R"({"id":2,"err":"`app:version` is not allowed in window `receipt`"})");
  EXPECT_EQ(r["3"], R"({"id":3,"ok":[]})");
  EXPECT_EQ(r["4"],
            R"x({"id":4,"err":"`customer_display_screens` is not allowed from a page the application does not serve (window `main`)"})x");
  EXPECT_EQ(r["5"],
            R"x({"id":5,"err":"`app:version` is not allowed from a page the application does not serve (window `main`)"})x");
  EXPECT_EQ(r["6"], R"({"id":6,"err":"`window:set_position` is not allowed in window `main`"})");
  EXPECT_EQ(r["7"], R"({"id":7,"err":"`log:log` is not allowed in window `main`"})");
  EXPECT_EQ(r["8"], R"({"id":8,"err":"`shell:spawn` is not allowed in window `main`"})");
  EXPECT_EQ(r["9"], R"({"id":9,"err":"`deep-link:register` is not allowed in window `main`"})");
  // This one passes the permission check and then finds no implementation, hence the different
  // wording.
  EXPECT_EQ(r["10"], R"({"id":10,"err":"`store:load` is not supported by this build"})");
  // The host has to match as a whole: "localhost.evil" begins like the program's own "localhost"
  // and is still foreign.
  EXPECT_NE(r["11"].find("does not serve"), std::string::npos) << r["11"];
}

// Follows the page's steps: resolve the folder, join the file name, write the file. The grant is
// narrow: files directly in Downloads may be written, but a subfolder is refused, and so is
// reading back the file just written. The same kind of write from window `foo` fails.
TEST_F(Access, TheStaffExportLandsInTheDownloadsFolder) {
  const auto dl = (home / "Downloads").string();
  auto r = ask("{\"id\":1,\"op\":\"plugin:path|resolve_directory\",\"args\":{\"directory\":\"Download\"}}\n"
               "{\"id\":2,\"op\":\"plugin:path|join\",\"args\":{\"paths\":[\"" + dl + "\",\"kavdron-staff-2024-05-09_14-03-07.csv\"]}}\n"
               "{\"id\":3,\"op\":\"plugin:fs|write_text_file\",\"args\":{\"path\":\"" + dl +
               "/kavdron-staff-2024-05-09_14-03-07.csv\",\"contents\":\"name,role\\nAda,owner\\n\"}}\n"
               "{\"id\":4,\"op\":\"plugin:fs|write_file\",\"window\":\"customer-display\",\"args\":{\"path\":\"" + dl +
               "/kavdron-staff-2024-05-09_14-03-07.xlsx\",\"data\":[80,75,3,4]}}\n"
               "{\"id\":5,\"op\":\"plugin:fs|write_text_file\",\"args\":{\"path\":\"" + dl +
               "/sub/x.csv\",\"contents\":\"x\"}}\n"
               "{\"id\":6,\"op\":\"plugin:fs|read_text_file\",\"args\":{\"path\":\"" + dl +
               "/kavdron-staff-2024-05-09_14-03-07.csv\"}}\n"
               "{\"id\":7,\"op\":\"plugin:fs|write_text_file\",\"window\":\"foo\",\"args\":{\"path\":\"" + dl +
               "/y.csv\",\"contents\":\"x\"}}\n");
  EXPECT_EQ(r["1"], "{\"id\":1,\"ok\":\"" + dl + "\"}");
  EXPECT_EQ(r["2"], "{\"id\":2,\"ok\":\"" + dl + "/kavdron-staff-2024-05-09_14-03-07.csv\"}");
  EXPECT_EQ(r["3"], R"({"id":3,"ok":null})");
  EXPECT_EQ(r["4"], R"({"id":4,"ok":null})");
  std::ifstream csv(home / "Downloads/kavdron-staff-2024-05-09_14-03-07.csv");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>()), "name,role\nAda,owner\n");
  // The numbers in `data` are written as raw bytes: 80, 75, 3 and 4 make a file of four bytes.
  EXPECT_EQ(fs::file_size(home / "Downloads/kavdron-staff-2024-05-09_14-03-07.xlsx"), 4u);
  EXPECT_EQ(r["5"], "{\"id\":5,\"err\":\"forbidden path: " + dl + "/sub/x.csv\"}");
  EXPECT_NE(r["6"].find("forbidden path"), std::string::npos) << r["6"];
  EXPECT_NE(r["7"].find("not allowed in window `foo`"), std::string::npos) << r["7"];
  EXPECT_FALSE(fs::exists(home / "Downloads/y.csv"));
}

// Four ways to lose data are tried: removing the database, removing the folder with everything in
// it, truncating the write-ahead log and renaming the cache. A plain write of a new file beside
// them is still permitted.
TEST_F(Access, NoPageRemovesTheProgramsData) {
  const auto d = data.string();
  auto r = ask("{\"id\":1,\"op\":\"plugin:fs|remove\",\"args\":{\"path\":\"" + d + "/guest.db\"}}\n"
               "{\"id\":2,\"op\":\"plugin:fs|remove\",\"args\":{\"path\":\"" + d + "\",\"recursive\":true}}\n"
               "{\"id\":3,\"op\":\"plugin:fs|truncate\",\"args\":{\"path\":\"" + d + "/guest.db-wal\"}}\n"
               "{\"id\":4,\"op\":\"plugin:fs|rename\",\"args\":{\"oldPath\":\"" + d + "/media_cache.db\",\"newPath\":\"" + d + "/m\"}}\n"
               "{\"id\":5,\"op\":\"plugin:fs|write_text_file\",\"args\":{\"path\":\"" + d + "/note.txt\",\"contents\":\"x\"}}\n");
  for (auto id : {"1", "2", "3", "4"}) EXPECT_NE(r[id].find("forbidden path"), std::string::npos) << r[id];
  EXPECT_TRUE(fs::exists(data / "guest.db"));
  EXPECT_GT(fs::file_size(data / "guest.db"), 0u);
  EXPECT_TRUE(fs::exists(data / "media_cache.db"));
  EXPECT_EQ(r["5"], R"({"id":5,"ok":null})");
  // A file of the page's own may go.
  r = ask("{\"id\":1,\"op\":\"plugin:fs|exists\",\"args\":{\"path\":\"" + d + "/note.txt\"}}\n");
  EXPECT_EQ(r["1"], R"({"id":1,"ok":true})");
  r = ask("{\"id\":1,\"op\":\"plugin:fs|remove\",\"args\":{\"path\":\"" + d + "/note.txt\"}}\n");
  EXPECT_EQ(r["1"], R"({"id":1,"ok":null})");
  EXPECT_FALSE(fs::exists(data / "note.txt"));
}

// Eight requests, of which three reach an application. Refused are a file: address, a named
// program, a path outside the permitted folders and "HTTPS" in capitals, as the scheme is compared
// in lower case.
TEST_F(Access, OpenerHandsAdmittedTargetsToTheDefaultApplication) {
  const auto t = (tmp / "t").string();
  const auto dl = (home / "Downloads").string();
  fs::create_directories(tmp / "t");
  // Both files must exist beforehand, since the opener is asked to open them, not to create them.
  std::ofstream(tmp / "t/r.pdf") << "%PDF-1.4\n";
  std::ofstream(home / "Downloads/kavdron-staff-2024-05-09_14-03-07.csv") << "name,role\n";
  auto r = ask("{\"id\":1,\"op\":\"plugin:opener|open_url\",\"args\":{\"url\":\"https://shop.example/p?a=1\"}}\n"
               "{\"id\":2,\"op\":\"plugin:opener|open_url\",\"args\":{\"url\":\"file:///etc/passwd\"}}\n"
               "{\"id\":3,\"op\":\"plugin:opener|open_url\",\"args\":{\"url\":\"https://x.example/\",\"with\":\"firefox\"}}\n"
               "{\"id\":4,\"op\":\"plugin:opener|open_path\",\"args\":{\"path\":\"" + t + "/r.pdf\"}}\n"
               "{\"id\":5,\"op\":\"plugin:opener|open_path\",\"args\":{\"path\":\"/etc/passwd\"}}\n"
               "{\"id\":6,\"op\":\"plugin:opener|open_path\",\"args\":{\"path\":\"" + dl +
               "/kavdron-staff-2024-05-09_14-03-07.csv\"}}\n"
               "{\"id\":7,\"op\":\"plugin:opener|open_url\",\"args\":{\"url\":\"HTTPS://shop.example/\"}}\n"
               "{\"id\":8,\"op\":\"plugin:opener|open_path\",\"args\":{\"path\":\"" + dl + "/missing.csv\"}}\n");
  EXPECT_EQ(r["1"], R"({"id":1,"ok":null})");
  EXPECT_EQ(r["2"], R"({"id":2,"err":"forbidden URL: file:///etc/passwd"})");
  EXPECT_EQ(r["3"], R"({"id":3,"err":"opening with a named program is not allowed: firefox"})");
  EXPECT_EQ(r["4"], R"({"id":4,"ok":null})");
  EXPECT_EQ(r["5"], R"({"id":5,"err":"forbidden path: /etc/passwd"})");
  EXPECT_EQ(r["6"], R"({"id":6,"ok":null})");
  EXPECT_EQ(r["7"], R"({"id":7,"err":"forbidden URL: HTTPS://shop.example/"})");
  // Admitted, but there is nothing to open: the page hears why.
  EXPECT_NE(r["8"].find("\"err\":"), std::string::npos) << r["8"];
  EXPECT_NE(r["8"].find("missing.csv"), std::string::npos) << r["8"];
  EXPECT_EQ(r["8"].find("forbidden"), std::string::npos) << r["8"];
  // The applications run on their own, after the answers.
  const std::vector<std::string> expected = {"browser https://shop.example/p?a=1\n", "viewer " + t + "/r.pdf\n",
                                             "viewer " + dl + "/kavdron-staff-2024-05-09_14-03-07.csv\n"};
  // The applications may start in any order, so each line is searched for separately. The newline
  // is part of the search, so a half-written line does not count.
  EXPECT_TRUE(kv_test::eventually([&] {
    const std::string seen = opened();
    return std::all_of(expected.begin(), expected.end(), [&](const auto& line) { return seen.find(line) != std::string::npos; });
  })) << opened();
  const std::string seen = opened();
  // Three lines in total: nothing was opened twice, and no refused request slipped in.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 3) << seen;
  EXPECT_EQ(seen.find("passwd"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("x.example"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("xdg-open"), std::string::npos) << seen;
}

TEST_F(Access, AReceiptWithoutAPdfOpensInTheDefaultApplication) {
  // Stands before the system folders in PATH, so it is the browser tried for the conversion and
  // fails at once. What remains is the HTML itself, written to the temp folder and given to the
  // viewer.
  script("google-chrome", "exit 1\n");  // found first, makes no PDF
  auto r = ask("{\"id\":1,\"cmd\":\"html_to_pdf\",\"args\":{\"html\":\"<p>Tea</p>\"}}\n");
  auto answer = nlohmann::json::parse(r["1"]);
  ASSERT_TRUE(answer["ok"].is_string()) << r["1"];
  // In this case the reply names the HTML file where the PDF would have been, and the comparison
  // below expects that very path to be opened.
  const std::string html = answer["ok"];
  EXPECT_EQ(fs::path(html).parent_path(), tmp / "t");
  EXPECT_EQ(fs::path(html).extension(), ".html");
  EXPECT_TRUE(kv_test::eventually([&] { return opened() == "viewer " + html + "\n"; })) << opened();
}

// Events appear as lines of their own without an id, so they are looked for in the whole output
// and not among the replies.
TEST_F(Access, PagesEmitToEveryWindowOrToOne) {
  auto r = ask("{\"id\":1,\"op\":\"plugin:event|listen\",\"args\":{\"event\":\"customer-display://ready\"}}\n"
               "{\"id\":2,\"op\":\"plugin:event|emit\",\"window\":\"customer-display\",\"args\":{\"event\":\"customer-display://ready\",\"payload\":{\"b\":1,\"a\":2}}}\n"
               "{\"id\":3,\"op\":\"plugin:event|emit_to\",\"args\":{\"target\":\"customer-display\",\"event\":\"customer-display://snapshot\",\"payload\":null}}\n"
               "{\"id\":4,\"op\":\"plugin:event|emit\",\"window\":\"foo\",\"args\":{\"event\":\"x\"}}\n"
               "{\"id\":5,\"op\":\"plugin:event|unlisten\",\"args\":{\"event\":\"customer-display://ready\",\"eventId\":1}}\n");
  EXPECT_NE(r["1"].find("\"ok\":"), std::string::npos) << r["1"];
  EXPECT_EQ(r["2"], R"({"id":2,"ok":null})");
  EXPECT_EQ(r["3"], R"({"id":3,"ok":null})");
  EXPECT_NE(r["4"].find("not allowed in window `foo`"), std::string::npos);
  EXPECT_EQ(r["5"], R"({"id":5,"ok":null})");
  // "b" stays ahead of "a": the payload keeps the key order in which the page sent it.
  EXPECT_NE(out.find(R"({"event":"customer-display://ready","payload":{"b":1,"a":2}})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"event":"customer-display://snapshot","payload":null})"), std::string::npos) << out;
  // The refused emit from `foo` must leave no event line behind, besides getting its error.
  EXPECT_EQ(out.find(R"("event":"x")"), std::string::npos) << out;
}

TEST_F(Invoke, TheSqlPluginPreloadsItsDatabaseOrStartUpEnds) {
  auto fresh = invoke_test::run(kBin, Options{env(), ""});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  const auto db = home / ".config/com.kavdron.pos/kavdron.db";
  ASSERT_TRUE(fs::exists(db));
  // Nothing has been stored through the plugin, so the file has no content yet.
  EXPECT_EQ(fs::file_size(db), 0u) << "created empty";

  fs::remove_all(home / ".config");
  fs::create_directories(home / ".config");
  // A regular file takes the place of the folder the database belongs in, so the folder cannot be
  // created. The rest of .config is made afresh, which leaves this as the one obstacle.
  std::ofstream(home / ".config/com.kavdron.pos") << "in the way";
  auto blocked = invoke_test::run(kBin, Options{env(), "{\"id\":1,\"cmd\":\"get_device_info\"}\n"});
  EXPECT_NE(blocked.exit_code, 0);
  EXPECT_NE(blocked.err.find("plugin sql: cannot create"), std::string::npos) << blocked.err;
  EXPECT_TRUE(blocked.out.empty()) << "nothing was answered: " << blocked.out;
}

TEST_F(Access, TheLinkThatOpenedTheProgramAndItsRegistration) {
  // Replaces the silent xdg-mime from SetUp with one that writes each argument on a line of its
  // own, so that the exact call can be compared.
  std::ofstream(bin / "xdg-mime") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (tmp / "mime").string() << "'\n";
  fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
  // run() passes no arguments to the program, so a small script supplies the link. With exec the
  // shell becomes the program, and the exit status is the program's own.
  std::ofstream(bin / "with-link") << "#!/bin/sh\nexec '" << kBin << "' 'com.kavdron.pos://open?x=1'\n";
  fs::permissions(bin / "with-link", fs::perms::owner_all);
  auto e = env();
  // A data home apart from the fixture's, so the desktop entry found below is the one written by
  // this run.
  e.push_back("XDG_DATA_HOME=" + (tmp / "data").string());
  auto o = invoke_test::run((bin / "with-link").string(),
                            Options{e, "{\"id\":1,\"op\":\"plugin:deep-link|get_current\"}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(by_id(o.out)["1"], R"({"id":1,"ok":["com.kavdron.pos://open?x=1"]})");
  std::ifstream entry(tmp / "data/applications/com.kavdron.pos.desktop");
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("MimeType=x-scheme-handler/com.kavdron.pos;"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\""), std::string::npos) << text;
  std::ifstream mime(tmp / "mime");
  std::string asked((std::istreambuf_iterator<char>(mime)), std::istreambuf_iterator<char>());
  // Three arguments make three lines: the request to set a default, the desktop entry, and the
  // type for the link scheme.
  EXPECT_EQ(asked, "default\ncom.kavdron.pos.desktop\nx-scheme-handler/com.kavdron.pos\n");

  // A later run without a link answers null, so a link is not kept from one run to the next.
  auto plain = ask("{\"id\":1,\"op\":\"plugin:deep-link|get_current\"}\n");
  EXPECT_EQ(plain["1"], R"({"id":1,"ok":null})");
}

// The system opens a link with a new launch; the running instance makes it current and shows,
// focuses or creates nothing.
TEST_F(Access, ALaterLaunchWithALinkMakesItCurrent) {
  // Writes a start script that adds the link as an argument, since run() cannot pass one. Each
  // case overwrites the script of the case before.
  auto launcher = [&](const std::string& name, const std::string& arg) {
    std::ofstream(bin / name) << "#!/bin/sh\nexec '" << kBin << "' '" << arg << "'\n";
    fs::permissions(bin / name, fs::perms::owner_all);
    return (bin / name).string();
  };
  invoke_test::Running first(kBin, env());
  const std::string get = "{\"id\":1,\"op\":\"plugin:deep-link|get_current\"}\n";
  first.write(get);
  ASSERT_EQ(first.read_line(), "{\"id\":1,\"ok\":null}\n");

  // Handed over as the second launch exits; the running instance takes it a moment later.
  auto current_becomes = [&](const std::string& answer) {
    std::string got;
    for (int i = 0; i < 250 && got != answer; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      first.write(get);
      got = first.read_line();
    }
    return got;
  };
  struct Case {
    const char* arg;
    const char* current;  // the answer afterwards
  };
  // Two links in a row show that the newer one replaces the older: after the second launch the
  // list holds x=3 alone.
  const Case cases[] = {
      {"com.kavdron.pos://open?x=2", "{\"id\":1,\"ok\":[\"com.kavdron.pos://open?x=2\"]}\n"},
      {"com.kavdron.pos://open?x=3", "{\"id\":1,\"ok\":[\"com.kavdron.pos://open?x=3\"]}\n"},
  };
  for (const auto& c : cases) {
    auto second = invoke_test::run(launcher("launch", c.arg), Options{env(), ""});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(current_becomes(c.current), c.current) << c.arg;
  }
  first.close_input();
  auto end = first.wait();
  EXPECT_EQ(end.exit_code, 0);
  // `end.out` holds the lines that the polling above did not read.
  EXPECT_EQ(end.out.find("\"event\""), std::string::npos) << "no event for the page: " << end.out;
}

TEST_F(Access, WindowQueriesAnswerTheShellsMonitorsAndTheTillWindow) {
  auto e = env();
  // B has scale 2 and its size stays 2880 by 1800 in the answer, so sizes are given in device
  // pixels and not divided by the scale. A leaves the scale out and gets 1.
  e.push_back(R"(KAVDRON_FAKE_MONITORS=[{"name":"A","width":1920,"height":1080,"x":0,"y":0},)"
              R"({"name":"B","width":2880,"height":1800,"x":1920,"y":0,"scale":2}])");
  auto o = invoke_test::run(kBin, Options{e,
                                          "{\"id\":1,\"op\":\"plugin:window|available_monitors\"}\n"
                                          "{\"id\":2,\"op\":\"plugin:window|current_monitor\"}\n"
                                          "{\"id\":3,\"op\":\"plugin:window|scale_factor\"}\n"
                                          "{\"id\":4,\"op\":\"plugin:window|title\"}\n"
                                          "{\"id\":5,\"op\":\"plugin:window|inner_size\"}\n"
                                          "{\"id\":6,\"op\":\"plugin:window|is_resizable\"}\n"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto r = by_id(o.out);
  const std::string a = R"({"name":"A","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1.0})";
  EXPECT_EQ(r["1"], R"({"id":1,"ok":[)" + a +
                        R"(,{"name":"B","size":{"width":2880,"height":1800},"position":{"x":1920,"y":0},"scaleFactor":2.0}]})");
  // The till window counts as being on A, and so its scale factor is A's as well. Scales are
  // printed with a decimal point even when whole, which the comparison by text relies on.
  EXPECT_EQ(r["2"], R"({"id":2,"ok":)" + a + "}");
  EXPECT_EQ(r["3"], R"({"id":3,"ok":1.0})");
  // The till window as the configuration builds it.
  EXPECT_EQ(r["4"], R"({"id":4,"ok":"Kavdron"})");
  EXPECT_EQ(r["5"], R"({"id":5,"ok":{"width":800,"height":600}})");
  EXPECT_EQ(r["6"], R"({"id":6,"ok":true})");
}
