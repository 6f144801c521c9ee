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

namespace {

using invoke_test::Options;
namespace fs = std::filesystem;

constexpr const char* kBin = KAVDRON_INVOKE_BIN;

class Invoke : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavdron-invoke-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
  }
  void TearDown() override { fs::remove_all(home); }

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

  fs::path home;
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
  EXPECT_EQ(lines[3], R"({"id":"t","err":"sync_kick is not available in this build"})") << "a last line without newline counts";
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

TEST_F(Invoke, WithoutAMediaCacheMediaCommandsFailAndTheRestWork) {
  auto o = invoke_test::run(kBin, Options{env(),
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

  char tmpl[] = "/tmp/kavdron-invoke-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  auto other_env = env();
  other_env[0] = std::string("HOME=") + tmpl;
  auto other = invoke_test::run(kBin, Options{other_env, "{\"id\":2,\"cmd\":\"get_device_info\"}\n"});
  fs::remove_all(tmpl);
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_EQ(other.out.rfind(R"({"id":2,"ok":)", 0), 0u) << other.out << other.err;
}

}  // namespace
