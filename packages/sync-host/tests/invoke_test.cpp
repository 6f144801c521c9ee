/*
 * Runs the command bodies in commands::invoke without a window and compares each whole answer as
 * one string. The fixture builds an app on the headless backend, and call wraps a body's command
 * name and JSON arguments in an Invoke, blocks on the returned task and prefixes the outcome.
 * Whether a host is managed by the app is left to each test, since the bodies find their host
 * through it.
 */
#include <string>

#include "kavdron_sync_host/invoke.hpp"
#include "host_fixture.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/headless/headless.hpp"

namespace kavdron_sync_host::testing {
namespace {

namespace shell = platform::shell;
using Body = rt::Task<shell::CommandResult> (*)(shell::Invoke&);

class InvokeTest : public HostTest {
 protected:
  // Leaves the app without a host, so a test that needs the database has to call manage before its
  // first call.
  void SetUp() override {
    shell::Builder b(std::make_shared<shell::headless::HeadlessBackend>());
    shell::Context ctx;
    ctx.identifier = "com.kavdron.pos.test";
    auto built = b.build(std::move(ctx));
    ASSERT_TRUE(built);
    app_ = *built;
  }
  // The body's answer as "ok: <json>" or "err: <json>".
  std::string call(Body body, std::string command, std::string args) {
    // The Reply is a default one because the answer is read from the body's own task result. The
    // arguments go in as raw JSON text, so argument decoding is tested too.
    shell::Invoke inv(1, std::move(command), std::move(args), "main", app_, shell::Reply());
    auto r = rt::block_on(body(inv));
    // Errors are JSON text as well, so a plain message keeps its quotes: a refused id reads err:
    // "invalid user id", quotes included.
    return r ? "ok: " + r->text() : "err: " + r.error().text();
  }
  shell::App app_;
};

TEST_F(InvokeTest, WithoutTheHostEveryCommandSaysItIsNotManaged) {
  EXPECT_EQ(call(&commands::invoke::query_local, "query_local", R"({"sql":"SELECT 1","params":{}})"),
            R"(err: "state not managed for field `host` on command `query_local`")");
}

TEST_F(InvokeTest, CommandsReadTheirArgumentsAndAnswerJson) {
  ASSERT_TRUE(app_.manage(open_host()));
  // The rows share one database and must run in this order. The first creates t with row a, the
  // UPDATE then reports 1 row, and the failing batch clashes on that same a after inserting b.
  // Once db_use_user has answered true for u1, the last query sees the new user's empty file,
  // hence n is 0.
  struct Case {
    Body body;
    const char* command;
    const char* args;
    const char* want;
  } cases[] = {
      {&commands::invoke::execute_local_transaction, "execute_local_transaction",
       R"j({"ops":[{"sql":"CREATE TABLE t(id TEXT PRIMARY KEY, n)"},
                   {"sql":"INSERT INTO t VALUES (:id, :n)","params":{"id":"a","n":1}}]})j",
       "ok: null"},
      {&commands::invoke::execute_local, "execute_local", R"j({"sql":"UPDATE t SET n = :n","params":{"n":2}})j",
       R"j(ok: {"rowsAffected":1})j"},
      {&commands::invoke::query_local, "query_local", R"j({"sql":"SELECT n, id FROM t","params":{}})j",
       R"j(ok: [{"id":"a","n":2}])j"},
      {&commands::invoke::query_local, "query_local", R"j({"sql":"SELECT 1","params":null})j",
       R"j(err: "invalid args `params` for command `query_local`: invalid type: null, expected a map")j"},
      {&commands::invoke::execute_local, "execute_local", R"j({"sql":"SELECT 1"})j",
       R"j(err: "invalid args `params` for command `execute_local`: command execute_local missing required key params")j"},
      {&commands::invoke::execute_local_transaction, "execute_local_transaction", R"j({"ops":[{"params":{}}]})j",
       R"j(err: "invalid args `ops` for command `execute_local_transaction`: missing field `sql`")j"},
      {&commands::invoke::execute_local_transaction, "execute_local_transaction",
       R"j({"ops":[{"sql":"INSERT INTO t VALUES ('b', 1)"},{"sql":"INSERT INTO t VALUES ('a', 1)"}]})j",
       R"j(err: "error returned from database: (code: 1555) UNIQUE constraint failed: t.id")j"},
      {&commands::invoke::db_use_user, "db_use_user", R"j({"user_id":"u1"})j",
       R"j(err: "invalid args `userId` for command `db_use_user`: command db_use_user missing required key userId")j"},
      {&commands::invoke::db_use_user, "db_use_user", R"j({"userId":"u1"})j", "ok: true"},
      {&commands::invoke::db_use_user, "db_use_user", R"j({"userId":"u1"})j", "ok: false"},
      {&commands::invoke::db_use_user, "db_use_user", R"j({"userId":"u 1"})j", R"j(err: "invalid user id")j"},
      {&commands::invoke::query_local, "query_local", R"j({"sql":"SELECT count(*) AS n FROM sqlite_master","params":{}})j",
       R"j(ok: [{"n":0}])j"},
  };
  for (const auto& c : cases) {
    // The arguments label a failure, as several rows use the same command.
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(c.body, c.command, c.args), c.want);
  }
}

}  // namespace
}  // namespace kavdron_sync_host::testing
