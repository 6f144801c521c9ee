// The local database commands through their rows: the shared host, the page's
// arguments and the host's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/lib/dispatch.hpp"
#include "app/tests/fake_backend.hpp"
#include "app/tests/row_call.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/headless/headless.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace shell = platform::shell;
namespace rt = platform::rt;

// Each test starts with an app that has no host and a temporary folder of its own. Tests that need
// the database open a host on a folder and hand it to an app with `manage`, so the same fixture
// also serves the case where the state is absent.
class LocalDbTest : public ::testing::Test {
 protected:
  void SetUp() override { app_ = make_app(); }
  // A failed build is recorded as a test failure and a default app is returned, so the empty
  // result is never dereferenced.
  static shell::App make_app() {
    shell::Builder b(std::make_shared<shell::headless::HeadlessBackend>());
    shell::Context ctx;
    ctx.identifier = "com.kavdron.pos.test";
    auto built = b.build(std::move(ctx));
    EXPECT_TRUE(built);
    return built ? *built : shell::App();
  }
  // Blocks the test thread until the asynchronous open is done. A failure is recorded with the
  // host's own message and answered as null.
  std::shared_ptr<kavdron_sync_host::Host> open_host(const std::filesystem::path& dir) {
    auto h = rt::block_on(kavdron_sync_host::Host::open(dir));
    EXPECT_TRUE(h) << h.error();
    return h ? *h : nullptr;
  }
  std::shared_ptr<kavdron_sync_host::Host> open_host() { return open_host(dir_.path()); }
  // The prefix keeps a success apart from an error whose JSON would read the same. Error text is
  // JSON too, so a plain message keeps its quotes: `err: "invalid user id"`.
  static std::string text(const shell::CommandResult& r) { return r ? "ok: " + r->text() : "err: " + r.error().text(); }
  // The command's answer as "ok: <json>" or "err: <json>".
  std::string call(std::string command, std::string args) {
    return text(app_test::call_row(std::move(command), std::move(args), app_));
  }
  // Declared before `app_`, so it is destroyed after it: the folder outlives the fixture's app.
  kv_test::TempDir dir_;
  shell::App app_;
};

struct Case {
  const char* command;
  const char* args;
  // The whole string `text` makes, compared exactly, key order included: `SELECT n, id` is
  // expected to answer `id` before `n`.
  const char* want;
};

// In order: each step sees the file the steps before it left.
const Case kSteps[] = {
    {"execute_local_transaction",
     R"j({"ops":[{"sql":"CREATE TABLE t(id TEXT PRIMARY KEY, n)"},
                 {"sql":"INSERT INTO t VALUES (:id, :n)","params":{"id":"a","n":1}}]})j",
     "ok: null"},
    {"execute_local", R"j({"sql":"UPDATE t SET n = :n","params":{"n":2}})j",
     R"j(ok: {"rowsAffected":1})j"},
    {"query_local", R"j({"sql":"SELECT n, id FROM t","params":{}})j",
     R"j(ok: [{"id":"a","n":2}])j"},
    {"query_local", R"j({"sql":"SELECT 1","params":null})j",
     R"j(err: "invalid args `params` for command `query_local`: invalid type: null, expected a map")j"},
    {"execute_local", R"j({"sql":"SELECT 1"})j",
     R"j(err: "invalid args `params` for command `execute_local`: command execute_local missing required key params")j"},
    {"execute_local_transaction", R"j({"ops":[{"params":{}}]})j",
     R"j(err: "invalid args `ops` for command `execute_local_transaction`: missing field `sql`")j"},
    {"execute_local_transaction",
     R"j({"ops":[{"sql":"INSERT INTO t VALUES ('b', 1)"},{"sql":"INSERT INTO t VALUES ('a', 1)"}]})j",
     R"j(err: "error returned from database: (code: 1555) UNIQUE constraint failed: t.id")j"},
    {"db_use_user", R"j({"user_id":"u1"})j",
     R"j(err: "invalid args `userId` for command `db_use_user`: command db_use_user missing required key userId")j"},
    {"db_use_user", R"j({"userId":"u1"})j", "ok: true"},
    {"db_use_user", R"j({"userId":"u1"})j", "ok: false"},
    {"db_use_user", R"j({"userId":"u 1"})j", R"j(err: "invalid user id")j"},
    {"query_local", R"j({"sql":"SELECT count(*) AS n FROM sqlite_master","params":{}})j",
     R"j(ok: [{"n":0}])j"},
};

// The arguments are valid, so the absent host is the one thing left to complain about.
TEST_F(LocalDbTest, WithoutTheHostEveryCommandSaysItIsNotManaged) {
  EXPECT_EQ(call("query_local", R"({"sql":"SELECT 1","params":{}})"),
            R"(err: "state not managed for field `host` on command `query_local`")");
}

// The first step leaves row a with n 1 and the update makes it 2, which the query reads back.
// Switching to user u1 answers true, repeating it false, and a malformed id is refused. The last
// query then counts 0 entries in sqlite_master: the user's database is a different one, without
// table t.
TEST_F(LocalDbTest, CommandsReadTheirArgumentsAndAnswerJson) {
  ASSERT_TRUE(app_.manage(open_host()));
  for (const auto& c : kSteps) {
    // Several steps share a command name, so the arguments are what identify a failing step.
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(c.command, c.args), c.want);
  }
}

// The dispatcher runs these rows' blocking form first: it must answer, byte for byte, what
// the task answers, on a file of its own.
TEST_F(LocalDbTest, TheBlockingFormAnswersAsTheTask) {
  // The steps create table t without IF NOT EXISTS and expect the first switch to u1 to answer
  // true, so a folder that has already been through them would fail.
  kv_test::TempDir other;
  auto here_app = make_app();
  ASSERT_TRUE(here_app.manage(open_host(other.path())));
  for (const auto& c : kSteps) {
    SCOPED_TRACE(c.args);
    const auto* row = app_lib::dispatch::find(c.command);
    ASSERT_NE(row, nullptr);
    if (!row->here) {  // db_use_user: the task alone
      // The step may not be skipped: the last one expects the empty database that this switch
      // selects.
      EXPECT_EQ(text(app_test::call_row(c.command, c.args, here_app)), c.want);
      continue;
    }
    auto answer = app_test::call_row_here(c.command, c.args, here_app);
    ASSERT_TRUE(answer) << "a connection is idle: answered here";
    EXPECT_EQ(text(*answer), c.want);
  }
}

// With every connection lent the blocking form answers nothing and writes nothing; the
// dispatcher then starts the task, which waits for a connection and answers once.
TEST_F(LocalDbTest, WithEveryConnectionLentTheTaskWaitsForOne) {
  auto host = open_host();
  ASSERT_TRUE(app_.manage(host));
  // The table is made while connections are still free, since this call needs one itself.
  ASSERT_EQ(call("execute_local", R"j({"sql":"CREATE TABLE t(n)","params":{}})j"), R"j(ok: {"rowsAffected":0})j");
  auto pool = host->db().pool();
  // Holding the connections here keeps them lent; dropping an element gives its connection back.
  std::vector<platform::sqlite::PooledConnection> lent;
  // The bound is the pool's own maximum, so the loop empties the pool without asking for one
  // connection too many, which would block the test thread.
  for (std::size_t i = 0; i < pool->options().max_connections; ++i) {
    auto c = rt::block_on(pool->acquire());
    ASSERT_TRUE(c) << c.error().display();
    lent.push_back(std::move(c).value());
  }
  const std::string insert = R"j({"sql":"INSERT INTO t VALUES (1)","params":{}})j";
  EXPECT_FALSE(app_test::call_row_here("execute_local", insert, app_));

  app_test::Answer answer;
  shell::Invoke inv(1, "execute_local", insert, "main", app_, answer.reply());
  ASSERT_TRUE(app_lib::dispatch::dispatch(inv));
  while (pool->waiting() == 0) rt::block_on(rt::sleep_for(std::chrono::milliseconds(1)));
  // A non-zero `waiting()` shows that the task has reached the pool, so a count of 0 means it is
  // held up there and not merely unstarted.
  EXPECT_EQ(answer.count, 0);
  lent.pop_back();  // straight to the waiting task
  answer.wait();
  EXPECT_EQ(answer.count, 1);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, R"({"rowsAffected":1})");
  lent.clear();
  // One row shows that the declined blocking call inserted nothing; had both forms written, n
  // would be 2.
  EXPECT_EQ(call("query_local", R"j({"sql":"SELECT count(*) AS n FROM t","params":{}})j"), R"j(ok: [{"n":1}])j");
}

}  // namespace
