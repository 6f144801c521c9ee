// The local database commands through their rows: the shared host, the page's
// arguments and the host's answers.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/row_call.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/headless/headless.hpp"
#include "platform/sqlite/tests/temp_dir.hpp"

namespace {

namespace shell = platform::shell;
namespace rt = platform::rt;

class LocalDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Builder b(std::make_shared<shell::headless::HeadlessBackend>());
    shell::Context ctx;
    ctx.identifier = "com.kavdron.pos.test";
    auto built = b.build(std::move(ctx));
    ASSERT_TRUE(built);
    app_ = *built;
  }
  std::shared_ptr<kavdron_sync_host::Host> open_host() {
    auto h = rt::block_on(kavdron_sync_host::Host::open(dir_.path()));
    EXPECT_TRUE(h) << h.error();
    return h ? *h : nullptr;
  }
  // The command's answer as "ok: <json>" or "err: <json>".
  std::string call(std::string command, std::string args) {
    auto r = app_test::call_row(std::move(command), std::move(args), app_);
    return r ? "ok: " + r->text() : "err: " + r.error().text();
  }
  platform::sqlite::testing::TempDir dir_;
  shell::App app_;
};

TEST_F(LocalDbTest, WithoutTheHostEveryCommandSaysItIsNotManaged) {
  EXPECT_EQ(call("query_local", R"({"sql":"SELECT 1","params":{}})"),
            R"(err: "state not managed for field `host` on command `query_local`")");
}

TEST_F(LocalDbTest, CommandsReadTheirArgumentsAndAnswerJson) {
  ASSERT_TRUE(app_.manage(open_host()));
  struct Case {
    const char* command;
    const char* args;
    const char* want;
  } cases[] = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(c.command, c.args), c.want);
  }
}

}  // namespace
