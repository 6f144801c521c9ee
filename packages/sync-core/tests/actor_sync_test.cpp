/*
 * Drives a sync actor through a scripted backend, a local SQLite file and a clock the tests move,
 * then checks the database, the status, the log and the recorded requests. Whatever the first pass
 * must find (seeded rows, scripted answers, queued writes) is set up before activate(), which
 * starts catch-up and push. The actor works on its own from there, so a test waits for a phase or
 * a database state before it reads results. event() and page() build delta answers, and queue()
 * fills the outbox that the push tests drain.
 */
#include "actor_fixture.hpp"
#include "kavdron_sync_core/actor/cmd.hpp"

namespace kavdron_sync_core::testing {
namespace {

using kv_test::ScriptedResponse;
using status::Phase;

// Returns JSON text rather than a JSON value so that page() can splice it in unchanged. The
// object's keys come out sorted: event("0/20", "a") gives
// {"event":"INSERT","lsn":"0/20","row":{"id":"a","n":1},"table":"products"}.
std::string event(const std::string& lsn, const std::string& id, const std::string& kind = "INSERT") {
  return nlohmann::json({{"event", kind}, {"table", "products"}, {"row", {{"id", id}, {"n", 1}}}, {"lsn", lsn}}).dump();
}

// The body is joined from text, so an element may be any JSON, including one event() cannot build,
// such as a REFRESH without table or row. An empty list gives "events":[], and next_after_id is
// written even when more is false.
ScriptedResponse page(const std::vector<std::string>& events, bool more, std::int64_t next) {
  std::string body = "{\"events\":[";
  for (std::size_t i = 0; i < events.size(); ++i) body += (i ? "," : "") + events[i];
  body += "],\"has_more\":" + std::string(more ? "true" : "false") + ",\"next_after_id\":" + std::to_string(next) + "}";
  return ScriptedResponse::json(200, body);
}

// The first page says has_more with next_after_id 5, so the second request must go on from that
// id; the second page ends the run at 0/40. The third page answers the catch-up after the top-up
// and carries an older position, 0/5.
TEST_F(ActorTest, CatchUpPagesByLsnThenIdAndMovesLastLsnForwardOnly) {
  // Leaves the stored position at 0/10, which is where the first delta request starts.
  seed_downloaded();
  backend.script_delta({page({event("0/20", "a"), event("0/20", "b"), event("0/30", "c")}, true, 5),
                        page({event("0/30", "d"), event("0/40", "e")}, false, 0),
                        page({event("0/5", "f")}, false, 0)});
  backend.offer("products", 0);
  activate();
  ASSERT_TRUE(wait_ready());
  auto deltas = backend.requests("delta");
  ASSERT_GE(deltas.size(), 2u);  // a top-up of products follows, with a catch-up of its own
  // The slash of the stored position is percent-encoded. A continued page is asked for by after_id
  // alone, without from_lsn.
  EXPECT_EQ(deltas[0].query, "limit=500&from_lsn=0%2F10");
  EXPECT_EQ(deltas[1].query, "limit=500&after_id=5");
  // Rows a to e come from the first two pages; f from the third may or may not have landed yet,
  // hence a lower bound.
  EXPECT_GE(file.value("SELECT count(*) FROM products").get<int>(), 5);
  EXPECT_EQ(meta("last_synced_at"), std::to_string(now_ms()));
  // The count adds up both pages, 3 + 2, and the position is that of the last event.
  EXPECT_TRUE(logs.contains("sync[s1]: caught up \u2014 5 changes applied, at 0/40"));
  // A later page behind the stored position leaves it.
  ASSERT_TRUE(eventually([&] { return backend.requests("delta").size() >= 3; }));
  ASSERT_TRUE(wait_ready());
  // Storing 0/5 would make the next catch-up fetch changes that are already applied.
  EXPECT_EQ(meta("last_lsn"), "0/40");
}

// The answer is valid JSON with status 200, so only the event's missing "event" key can cause the
// failure.
TEST_F(ActorTest, AnEventWithoutItsNameIsADecodeError) {
  seed_downloaded();
  backend.script_delta({ScriptedResponse::json(200, R"({"events":[{"table":"products"}]})")});
  activate();
  ASSERT_TRUE(wait_status([](const status::Status& s) { return s.error == "decode"; }));
  EXPECT_EQ(last_status()->phase, Phase::Error);
}

// The REFRESH shares its page with an ordinary insert at the same position. The insert must not
// turn the pass into a plain catch-up: the table has to be downloaded again.
TEST_F(ActorTest, ARefreshEventLeadsToAFullDownload) {
  seed_downloaded();
  backend.offer("products", 2);
  backend.script_delta({page({R"({"event":"REFRESH","lsn":"0/40"})", event("0/40", "a")}, false, 0),
                        page({}, false, 0)});
  activate();
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: download complete"); }));
  EXPECT_TRUE(logs.contains("sync[s1]: full re-download requested"));
  EXPECT_EQ(backend.requests("table").size(), 1u);
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(meta("resyncing"), "<absent>");
  // Neither scripted page contains 0/100, so this position comes from the download and not from
  // the 0/40 of the events.
  EXPECT_EQ(meta("last_lsn"), "0/100");
}

// Outbox rows: (id, table, operation, row_id, payload, known_updated_at, base, turn_id, created_at).
void queue(TempDb& file, const std::string& values) {
  // Takes raw SQL tuples, which need shop_id second and attempt_count last. The status column is
  // left out, so rows get the table's default and are picked up by the next push.
  file.exec("INSERT INTO sync_outbox (id, shop_id, table_name, operation, row_id, payload, known_updated_at, base, "
            "turn_id, created_at, attempt_count) VALUES " + values);
}

// The first row fills the optional columns and the second leaves them NULL, which must drop their
// keys from the body instead of sending null. A delete sends its id in place of a row, and its
// created_at is not sent as made_at.
TEST_F(ActorTest, PushSendsTheSortedBodyWithItsTurns) {
  seed_downloaded();
  file.exec("INSERT INTO sync_turns VALUES ('t1', 'u1', '2026-11-30T08:00:00.000Z')");
  queue(file,
        "(1, 's1', 'products', 'upsert', 'p1', '{\"name\":\"b\",\"id\":\"p1\"}', '2026-11-30T09:00:00.000Z', "
        "'{\"name\":\"a\"}', 't1', '2026-11-30T10:00:00.000Z', 0),"
        "(2, 's1', 'products', 'delete', 'p2', '{}', NULL, NULL, NULL, '2026-11-30T10:00:01.000Z', 0)");
  activate();
  ASSERT_TRUE(wait_ready());
  auto pushes = backend.requests("push");
  ASSERT_EQ(pushes.size(), 1u);
  // Compared as text, so key order counts: the payload stored as name, id goes out as id, name.
  EXPECT_EQ(pushes[0].body,
            R"({"mutations":[{"base":{"name":"a"},"known_updated_at":"2026-11-30T09:00:00.000Z",)"
            R"("made_at":"2026-11-30T10:00:00.000Z","operation":"upsert","row":{"id":"p1","name":"b"},)"
            R"("table":"products","turn_id":"t1"},{"id":"p2","operation":"delete","table":"products"}],)"
            R"("turns":[{"id":"t1","seller_id":"u1","started_at":"2026-11-30T08:00:00.000Z"}]})");
  EXPECT_EQ(pushes[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(file.rows("SELECT status FROM sync_outbox ORDER BY id"), nlohmann::json::parse(R"([["synced"],["synced"]])"));
}

// A result's index is the position in the batch, not the outbox id: index 0 is row 1. Index 6 lies
// outside the six rows (0 to 5) and must be ignored. Row 6, at index 5, gets no result and goes
// back to pending with its attempts still 0.
TEST_F(ActorTest, PushRecordsEachResult) {
  seed_downloaded();
  // Rows 4 and 5 start with 2 and 3 attempts, on either side of the retry limit.
  queue(file,
        "(1, 's1', 'products', 'upsert', 'a', '{}', NULL, NULL, NULL, '2026-11-30T10:00:00Z', 0),"
        "(2, 's1', 'products', 'upsert', 'b', '{}', NULL, NULL, NULL, '2026-11-30T10:00:00Z', 0),"
        "(3, 's1', 'products', 'upsert', 'c', '{}', NULL, NULL, NULL, '2026-11-30T10:00:00Z', 0),"
        "(4, 's1', 'products', 'upsert', 'd', '{}', NULL, NULL, NULL, '2026-11-30T10:00:00Z', 2),"
        "(5, 's1', 'products', 'upsert', 'e', '{}', NULL, NULL, NULL, '2026-11-30T10:00:00Z', 3),"
        "(6, 's1', 'products', 'upsert', 'f', '{}', NULL, NULL, NULL, '2026-11-30T10:00:00Z', 0)");
  backend.script_push({ScriptedResponse::json(
      200, R"({"results":[{"index":0,"ok":true},)"
           R"({"index":1,"ok":false,"error":{"code":"conflict","server_row":{"id":"b","n":9},"conflict_fields":["n"]}},)"
           R"({"index":2,"ok":false,"error":{"code":"table_not_writable"}},)"
           R"({"index":3,"ok":false,"error":{"code":"server_error"}},{"index":4,"ok":false},{"index":6,"ok":true}]})")});
  activate();
  // No row is syncing before the push starts either, so a recorded request is needed as well.
  ASSERT_TRUE(eventually([&] { return file.value("SELECT count(*) FROM sync_outbox WHERE status = 'syncing'") == 0 &&
                                      !backend.requests("push").empty(); }));
  ASSERT_TRUE(wait_status([](const status::Status& s) { return s.conflicts == 1; }));
  // A server_error is retried while attempts last: row 4 goes from 2 to 3 and stays pending, row 5
  // from 3 to 4 and fails. Row 5's result has no error object and still counts as server_error. A
  // table_not_writable fails at the first attempt, since sending again cannot help.
  EXPECT_EQ(file.rows("SELECT status, issue_type, last_error, server_row, conflict_fields, attempt_count "
                      "FROM sync_outbox ORDER BY id"),
            nlohmann::json::parse(R"([["synced",null,null,null,null,0],
              ["conflict","conflict",null,"{\"id\":\"b\",\"n\":9}","[\"n\"]",1],
              ["failed","table_not_writable","table_not_writable",null,null,1],
              ["pending","server_error","server_error",null,null,3],
              ["failed","server_error","server_error",null,null,4],
              ["pending",null,null,null,null,0]])"));
}

// Each case sends one row that already has 1 attempt. 401 and 429 say nothing about the row, so it
// returns untouched; the other failures raise attempts to 2 and record an issue. In every case the
// row must end up pending, not stuck in syncing.
TEST_F(ActorTest, AWholeBatchFailurePutsTheRowsBack) {
  seed_downloaded();
  activate();
  ASSERT_TRUE(wait_ready());
  struct Case {
    ScriptedResponse answer;
    const char* issue;  // null: attempt, issue and error untouched
    // Null while issue is set: only the "transport: " prefix of the stored text is compared.
    const char* error;
  };
  // The body "oops" holds no error object, so the 500 is described by unknown_error and the status
  // phrase instead of the body.
  const Case cases[] = {
      {ScriptedResponse::json(401, R"({"error":{"code":"unauthorized","message":"expired"}})"), nullptr, nullptr},
      {ScriptedResponse::json(429, "{}"), nullptr, nullptr},
      {ScriptedResponse::text(500, "oops"), "server_error", "HTTP 500 unknown_error: Internal Server Error"},
      {ScriptedResponse::json(400, R"({"error":{"code":"bad_request","message":"nope"}})"), "network",
       "HTTP 400 bad_request: nope"},
      {ScriptedResponse::close(), "network", nullptr},
  };
  int id = 100;
  for (const auto& c : cases) {
    // A new token each time: a 401's drop of the old one may land after this set, and must miss it.
    manager->auth().set(auth::Token{"tok" + std::to_string(id), 0});
    // Armed before the row exists, so no push can carry the row and meet another answer.
    backend.fail("push", c.answer);
    // Taken before the kick so that pushes of earlier cases do not satisfy the wait below.
    const auto before = backend.requests("push").size();
    queue(file, "(" + std::to_string(++id) +
                    ", 's1', 'products', 'upsert', 'r', '{}', NULL, NULL, NULL, '2026-11-30T10:00:00Z', 1)");
    // The row was written straight into the file, so the actor has to be told to look at the
    // outbox.
    manager->send("s1", actor::Kick{});
    // The row is pending before the push too; only together with a new request does that status
    // show that it was put back.
    ASSERT_TRUE(eventually([&] {
      return backend.requests("push").size() > before &&
             file.value("SELECT status FROM sync_outbox WHERE id = " + std::to_string(id)) == "pending";
    })) << c.answer.status;
    auto row = file.rows("SELECT attempt_count, issue_type, last_error FROM sync_outbox WHERE id = " +
                         std::to_string(id))[0];
    // Removed before the next case, whose push would otherwise carry this row as well.
    file.exec("DELETE FROM sync_outbox WHERE id = " + std::to_string(id));
    if (!c.issue) {
      EXPECT_EQ(row, nlohmann::json::parse("[1, null, null]")) << c.answer.status;
      continue;
    }
    EXPECT_EQ(row[0], 2);
    EXPECT_EQ(row[1], c.issue);
    if (c.error) EXPECT_EQ(row[2], c.error);
    else EXPECT_TRUE(row[2].get<std::string>().starts_with("transport: ")) << row[2];
  }
}

// 450 rows need three pushes, 200 + 200 + 50, and all of them are through by the time the actor is
// ready.
TEST_F(ActorTest, ABacklogGoesOutInBatchesOf200) {
  seed_downloaded();
  std::string values;
  for (int i = 1; i <= 450; ++i) {
    // The explicit std::string is required: without it two C string pointers would be added, which
    // does not compile.
    values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) +
              ", 's1', 'products', 'upsert', 'r', '{}', NULL, NULL, NULL, '2026-11-30T10:00:00Z', 0)";
  }
  queue(file, values);
  activate();
  ASSERT_TRUE(wait_ready());
  std::vector<std::size_t> sizes;
  for (const auto& r : backend.requests("push")) sizes.push_back(nlohmann::json::parse(r.body)["mutations"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
  EXPECT_EQ(last_status()->pending, 0);
}

TEST_F(ActorTest, IngestWritesTheRowAndReportsTheTable) {
  seed_downloaded();
  activate();
  ASSERT_TRUE(wait_ready());
  // The last field names the shop. Left empty, as here, the event is taken as this shop's; "s2"
  // makes the next one foreign, so it is skipped. The unknown table of the third must not spoil
  // the rest of the batch.
  types::SyncEvent e{"INSERT", "products", nlohmann::json{{"id", "i1"}, {"n", 3}}, std::nullopt, "0/99", ""};
  types::SyncEvent other{"INSERT", "products", nlohmann::json{{"id", "i2"}}, std::nullopt, "", "s2"};
  types::SyncEvent lost{"INSERT", "nowhere", nlohmann::json{{"id", "i3"}}, std::nullopt, "", ""};
  ASSERT_TRUE(manager->send("s1", actor::Ingest{{e, other, lost}}));
  ASSERT_TRUE(eventually([&] { return file.value("SELECT count(*) FROM products") == 1; }));
  // The changed tables are flushed on the emitter's next tick, which may be armed after the commit is seen.
  ASSERT_TRUE(eventually([&] {
    clock.advance(std::chrono::milliseconds(120));
    return !sink->changes().empty();
  }));
  EXPECT_EQ(sink->changes().back().tables, std::vector<std::string>{"products"});
  // Storing the event's 0/99 would make the next catch-up skip changes after 0/10 that were never
  // fetched.
  EXPECT_EQ(meta("last_lsn"), "0/10");  // an ingest moves no position
}

// Rows 1 to 3 are conflicts. Row 4 is failed and targets the same row b as conflict 2, so it also
// shows that a failed write is not laid over the server's copy: b ends with the name "server", not
// "queued".
TEST_F(ActorTest, ResolvingConflicts) {
  seed_downloaded();
  file.exec("INSERT INTO products (id, n, name) VALUES ('a', 1, 'mine'), ('b', 1, 'mine'), ('c', 1, 'mine')");
  file.exec("INSERT INTO sync_outbox (id, shop_id, table_name, operation, row_id, payload, base, status, server_row) VALUES "
            "(1, 's1', 'products', 'upsert', 'a', '{\"id\":\"a\",\"name\":\"mine\"}', '{\"x\":1}', 'conflict', "
            "'{\"id\":\"a\",\"n\":5,\"name\":\"server\"}'),"
            "(2, 's1', 'products', 'upsert', 'b', '{}', NULL, 'conflict', '{\"id\":\"b\",\"n\":5,\"name\":\"server\"}'),"
            "(3, 's1', 'products', 'upsert', 'c', '{}', NULL, 'conflict', '[1]'),"
            "(4, 's1', 'products', 'upsert', 'b', '{\"name\":\"queued\"}', NULL, 'failed', NULL)");
  activate();
  ASSERT_TRUE(wait_status([](const status::Status& s) { return s.conflicts == 3; }));
  // Keep mine: sent again with an empty base and no known time.
  ASSERT_TRUE(platform::rt::block_on(manager->resolve_conflict("s1", 1, true)).ok());
  // The awaited call ends after the actor has written, so the file can be read without polling.
  EXPECT_EQ(file.rows("SELECT base, server_row, issue_type FROM sync_outbox WHERE id = 1"),
            nlohmann::json::parse(R"([["{}",null,null]])"));
  // The exact status is left open because the resend may already be on its way or done.
  EXPECT_NE(file.value("SELECT status FROM sync_outbox WHERE id = 1"), "conflict");
  // Keep the server's copy: written over the local row.
  ASSERT_TRUE(platform::rt::block_on(manager->resolve_conflict("s1", 2, false)).ok());
  EXPECT_EQ(file.rows("SELECT n, name FROM products WHERE id = 'b'"), nlohmann::json::parse(R"([[5,"server"]])"));
  // A server row that is no object only removes the conflict.
  ASSERT_TRUE(platform::rt::block_on(manager->resolve_conflict("s1", 3, false)).ok());
  EXPECT_EQ(file.rows("SELECT n, name FROM products WHERE id = 'c'"), nlohmann::json::parse(R"([[1,"mine"]])"));
  // Conflicts settled in the server's favour are deleted from the outbox, not marked synced.
  EXPECT_EQ(file.value("SELECT count(*) FROM sync_outbox WHERE id IN (2, 3)"), 0);
  // An id not in conflict answers success and changes nothing.
  ASSERT_TRUE(platform::rt::block_on(manager->resolve_conflict("s1", 4, true)).ok());
  EXPECT_EQ(file.value("SELECT status FROM sync_outbox WHERE id = 4"), "failed");
  ASSERT_TRUE(wait_status([](const status::Status& s) { return s.conflicts == 0; }));
}

// A pending upsert is laid over the server's copy, so a takes n = 5 from the server and "queued"
// from the outbox. A pending delete stops the copy from being written at all, as it would bring
// back a row whose deletion is still to be sent; d keeps its old values.
TEST_F(ActorTest, KeepServerKeepsAQueuedLocalWrite) {
  seed_downloaded();
  file.exec("INSERT INTO products (id, n, name) VALUES ('a', 1, 'mine'), ('d', 1, 'mine')");
  file.exec("INSERT INTO sync_outbox (id, shop_id, table_name, operation, row_id, payload, status, server_row) VALUES "
            "(1, 's1', 'products', 'upsert', 'a', '{}', 'conflict', '{\"id\":\"a\",\"n\":5,\"name\":\"server\"}'),"
            "(2, 's1', 'products', 'upsert', 'a', '{\"name\":\"queued\"}', 'pending', NULL),"
            "(3, 's1', 'products', 'upsert', 'd', '{}', 'conflict', '{\"id\":\"d\",\"n\":5,\"name\":\"server\"}'),"
            "(4, 's1', 'products', 'delete', 'd', '{}', 'pending', NULL)");
  // Unanswered, the pushed rows stay queued.
  backend.fail("push", ScriptedResponse::json(200, R"({"results":[]})"));
  activate();
  // Waits until the push has been answered and both rows are back, so that they count as queued
  // when the conflicts are resolved.
  ASSERT_TRUE(eventually([&] {
    return backend.requests("push").size() == 1 &&
           file.value("SELECT count(*) FROM sync_outbox WHERE status = 'pending'") == 2;
  }));
  ASSERT_TRUE(platform::rt::block_on(manager->resolve_conflict("s1", 1, false)).ok());
  EXPECT_EQ(file.rows("SELECT n, name FROM products WHERE id = 'a'"), nlohmann::json::parse(R"([[5,"queued"]])"));
  ASSERT_TRUE(platform::rt::block_on(manager->resolve_conflict("s1", 3, false)).ok());
  EXPECT_EQ(file.rows("SELECT n, name FROM products WHERE id = 'd'"), nlohmann::json::parse(R"([[1,"mine"]])"));
}

}  // namespace
}  // namespace kavdron_sync_core::testing
