// The real actor and the real realtime link of one shop, against the REST fake and the
// WebSocket server on 127.0.0.1.
#include <nlohmann/json.hpp>

#include "actor_fixture.hpp"
#include "kavdron_sync_core/realtime/link.hpp"
#include "tests/support/ws_server.hpp"

namespace kavdron_sync_core::testing {
namespace {

using kv_test::WsOut;
using kv_test::WsScript;

std::string event_frame(const std::string& id, const std::string& lsn) {
  nlohmann::json row = {{"id", id}, {"n", 7}, {"name", "from " + lsn}};
  return nlohmann::json{{"type", "event"},
                        {"event", {{"event", "INSERT"}, {"table", "products"}, {"row", row}, {"lsn", lsn}, {"shop_id", "s1"}}}}
      .dump();
}
std::string ready_frame(const std::string& lsn) { return nlohmann::json{{"type", "ready"}, {"lsn", lsn}}.dump(); }

class RealtimeActorTest : public ActorTest {
 protected:
  void SetUp() override {
    server.start();
    ActorTest::SetUp();
  }
  std::optional<std::string> realtime_url() const override { return server.url(); }
  SyncEngineOptions options() override {
    auto o = ActorTest::options();
    realtime::LinkOptions link;
    // Batches close after a real pause; every other deadline is on the manual clock.
    link.gap_clock = platform::rt::system_clocks().steady;
    o.link = realtime::link_task(link);
    return o;
  }

  kv_test::WsServer server;
};

TEST_F(RealtimeActorTest, ABurstOfTwoEventsAndReadyIsWrittenThenCaughtUpOnce) {
  seed_downloaded();
  activate();
  // Subscribed, and the activation's own catch-up done, before the back end says anything.
  ASSERT_TRUE(eventually([&] { return server.texts(0).size() == 1; }));
  ASSERT_TRUE(wait_ready());
  EXPECT_FALSE(manager->status("s1")->live);
  const auto deltas_before = backend.requests("delta").size();
  ASSERT_GE(deltas_before, 1u);
  backend.script_delta({kv_test::ScriptedResponse::json(
      200, R"({"events":[{"event":"INSERT","table":"products","row":{"id":"c","n":8},"lsn":"0/13"}],"has_more":false})")});

  server.send(0, {WsOut::text(event_frame("a", "0/11")), WsOut::text(event_frame("b", "0/12")),
                  WsOut::text(ready_frame("0/12"))});
  ASSERT_TRUE(eventually([&] { return logs.contains("sync[s1]: caught up \u2014 1 changes applied, at 0/13"); }));
  EXPECT_EQ(file.rows("SELECT id, n, name FROM products ORDER BY id"),
            nlohmann::json::parse(R"([["a",7,"from 0/11"],["b",7,"from 0/12"],["c",8,null]])"));
  EXPECT_TRUE(manager->status("s1")->live);
  ASSERT_TRUE(wait_ready());
  auto deltas = backend.requests("delta");
  ASSERT_EQ(deltas.size(), deltas_before + 1);
  // The ingest moved no stored position: the catch-up asks from where the last one ended.
  EXPECT_EQ(deltas.back().query, "limit=500&from_lsn=0%2F10");
  EXPECT_EQ(meta("last_lsn"), "0/13");

  auto calls = sink->realtime_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tables.size(), 3u);
  clock.advance(std::chrono::milliseconds(120));
  ASSERT_TRUE(eventually([&] { return !sink->changes().empty(); }));
  EXPECT_EQ(sink->changes().back().tables, std::vector<std::string>{"products"});
}

}  // namespace
}  // namespace kavdron_sync_core::testing
