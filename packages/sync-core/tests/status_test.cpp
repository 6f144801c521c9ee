/*
 * Drives an Emitter and reads back what it hands to a RecordingSink: the JSON form of a status,
 * which changes are reported at once, which wait, and how changed names are batched. The fixture
 * tests run on a ManualClock, so throttling depends on explicit advances and not on real time.
 * Updates change a shared status that snapshot() reads back, whether or not a report went out. The
 * last two tests build their own emitters, one to race real threads and one to run the periodic
 * flush task.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kavdron_sync_core/status.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/runtime.hpp"
#include "sync_support.hpp"
#include "test_db.hpp"

namespace kavdron_sync_core::status {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::eventually;

// Comparing the dumped text, not parsed JSON, is what pins the key order. Unset optional values
// must appear as null and not be left out.
TEST(StatusJson, FreshStatusHasAllFourteenKeysInOrder) {
  Status s;
  s.shop_id = "s1";
  EXPECT_EQ(s.to_json().dump(),
            R"({"shopId":"s1","phase":"idle","readiness":"none","progress":0,"etaSeconds":null,"startedAt":null,)"
            R"("pending":0,"conflicts":0,"lastSyncedAt":null,"error":null,"errorMessage":null,"retryAt":null,)"
            R"("table":null,"live":false})");
  // A negative count and the largest unsigned 64-bit value must both survive. Passing the second
  // through a signed integer or a double would change its digits.
  s.pending = -3;
  s.eta_seconds = 18446744073709551615ull;
  s.error_message = "a \"b\"\n";
  auto j = s.to_json();
  EXPECT_EQ(j["pending"].dump(), "-3");
  EXPECT_EQ(j["etaSeconds"].dump(), "18446744073709551615");
  EXPECT_EQ(j["errorMessage"].dump(), R"("a \"b\"\n")");
}

// Matching is case-sensitive and does no trimming. Unknown input gives None, so a caller cannot
// tell a bad name from the literal "none".
TEST(Readiness, ParseIsExact) {
  const std::pair<const char*, Readiness> cases[] = {
      {"core", Readiness::Core}, {"catalog", Readiness::Catalog}, {"full", Readiness::Full},
      {"Core", Readiness::None}, {" core", Readiness::None},      {"none", Readiness::None},
      {"", Readiness::None},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_readiness(in), out) << in;
}

// The members are declared in dependency order: the emitter is built from the clock and the sink,
// and is destroyed before them.
class EmitterTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::enable_sync_logs(); }
  platform::rt::ManualClock clock;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // Built without its flush task; the flush has its own tests.
  Emitter emitter{sink, "s1", clock.clocks()};
};

TEST_F(EmitterTest, ChangeOfNothingIsNeverReported) {
  platform::log::Capture logs;
  // Ten seconds is far beyond the throttle window, so the empty sink below shows that an unchanged
  // status is dropped, not merely held back.
  clock.advance(10s);
  emitter.update([](Status&) {});
  emitter.outbox_counts(0, 0);
  EXPECT_TRUE(sink->statuses().empty());
  EXPECT_TRUE(logs.records().empty());
}

// Times since the first report: progress 2 at 300 ms is reported, progress 3 at 400 ms is held
// because only 100 ms have passed, and the pending count at 450 ms goes out at once with progress
// 3 in it. Progress 4 at 700 ms is 250 ms after that report, which is just enough.
TEST_F(EmitterTest, FiguresAreThrottledAndTheNextStructuralReportCarriesThem) {
  auto progress = [&](std::uint8_t p) { emitter.update([p](Status& s) { s.progress = p; }); };
  progress(1);  // the first change after creation is never held back
  ASSERT_EQ(sink->statuses().size(), 1u);
  clock.advance(300ms);
  progress(2);
  clock.advance(100ms);
  progress(3);
  EXPECT_EQ(sink->statuses().size(), 2u);
  clock.advance(50ms);
  emitter.outbox_counts(1, 0);
  auto seen = sink->statuses();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].progress, 2);
  EXPECT_EQ(seen[2].progress, 3);
  EXPECT_EQ(seen[2].pending, 1);
  clock.advance(250ms);
  progress(4);  // 250 ms after the last report: reported
  EXPECT_EQ(sink->statuses().size(), 4u);
}

// A structural change is reported even 10 ms after the previous report, while the others are held
// back. The cases share one emitter, so each must set a value that differs from what earlier cases
// left behind, or it would count as no change.
TEST_F(EmitterTest, WhichFieldsAreStructural) {
  struct Case {
    const char* what;
    std::function<void(Status&)> change;
    bool at_once;
  };
  const Case cases[] = {
      {"retryAt", [](Status& s) { s.retry_at = 5; }, true},
      {"lastSyncedAt", [](Status& s) { s.last_synced_at = 5; }, true},
      {"error", [](Status& s) { s.error = "offline"; }, true},
      {"error with its message", [](Status& s) { s.error = "db"; s.error_message = "db: x"; }, true},
      {"table", [](Status& s) { s.table = "t"; }, true},
      {"live", [](Status& s) { s.live = !s.live; }, true},
      {"conflicts", [](Status& s) { ++s.conflicts; }, true},
      {"phase", [](Status& s) { s.phase = Phase::Ready; }, true},
      {"readiness", [](Status& s) { s.readiness = Readiness::Core; }, true},
      {"startedAt", [](Status& s) { s.started_at = 7; }, false},
      {"etaSeconds", [](Status& s) { s.eta_seconds = 7; }, false},
      {"errorMessage", [](Status& s) { s.error_message = "other"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.advance(1s);
    // Raising pending forces a report and so restarts the throttle window. Conflicts are passed
    // back unchanged, because an earlier case raised them.
    emitter.outbox_counts(emitter.snapshot().pending + 1, emitter.snapshot().conflicts);  // a report now
    auto before = sink->statuses().size();
    clock.advance(10ms);
    emitter.update(c.change);
    EXPECT_EQ(sink->statuses().size(), before + (c.at_once ? 1 : 0));
  }
}

// The log line shows phase/readiness before and after, then the progress, followed by the error
// message when one is set. It uses the values after the update, hence 42% in the second line
// although the phase changed in the same call.
TEST_F(EmitterTest, PhaseOrReadinessChangeLogsTheTransition) {
  platform::log::Capture logs;
  emitter.update([](Status& s) { s.phase = Phase::Bootstrapping; });
  emitter.update([](Status& s) {
    s.phase = Phase::Error;
    s.progress = 42;
    s.error_message = "db: broken";
  });
  emitter.update([](Status& s) { s.progress = 43; });  // no transition, no line
  auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "kavdron_sync_core::status");
  EXPECT_EQ(records[0].message, "sync[s1]: Idle/None \u2192 Bootstrapping/None (0%)");
  EXPECT_EQ(records[1].message, "sync[s1]: Bootstrapping/None \u2192 Error/None (42%, db: broken)");
}

TEST_F(EmitterTest, EngineChangesSetTheirFields) {
  // started_at is wall time in milliseconds since the Unix epoch, so the odd 123 ms would expose
  // rounding to seconds.
  clock.set_wall(std::chrono::system_clock::time_point{} + 1700000000123ms);
  emitter.bootstrap_started();
  EXPECT_EQ(emitter.snapshot().started_at, 1700000000123u);
  emitter.bootstrap_progress(Readiness::None, 40, 12, "products");
  auto s = emitter.snapshot();
  EXPECT_EQ(s.phase, Phase::Bootstrapping);
  EXPECT_EQ(s.progress, 40);
  EXPECT_EQ(s.eta_seconds, 12u);
  EXPECT_EQ(s.table, "products");
  // The readiness passed in decides the phase: None kept it at Bootstrapping above, and Core moves
  // it to Syncing while the bootstrap still has 40 percent to go.
  emitter.bootstrap_progress(Readiness::Core, 60, std::nullopt, std::nullopt);
  EXPECT_EQ(emitter.snapshot().phase, Phase::Syncing);
  emitter.bootstrap_finished();
  s = emitter.snapshot();
  EXPECT_EQ(s.readiness, Readiness::Full);
  EXPECT_EQ(s.progress, 100);
  EXPECT_EQ(s.table, std::nullopt);
  EXPECT_EQ(s.phase, Phase::Syncing);
  emitter.set_live(true);
  EXPECT_TRUE(emitter.snapshot().live);
}

// Phase and readiness changes made through update() are reported at once; start_at() sets them
// silently, so the sink stays empty.
TEST_F(EmitterTest, StartValuesAreSetWithoutAReport) {
  emitter.start_at(Readiness::Full);
  EXPECT_EQ(emitter.snapshot().phase, Phase::Syncing);
  emitter.start_at(Readiness::None);
  EXPECT_EQ(emitter.snapshot().phase, Phase::Bootstrapping);
  EXPECT_TRUE(sink->statuses().empty());
}

TEST_F(EmitterTest, ChangedNamesWaitForReadinessForcedOnesDoNot) {
  // With readiness still None this name is discarded, not queued: it is missing from the batch
  // taken later, while the forced name given at the same readiness is in it.
  emitter.changed("early");
  EXPECT_EQ(emitter.take_changed(), std::nullopt);
  emitter.force_changed({"forced"});
  emitter.update([](Status& s) { s.readiness = Readiness::Core; });
  emitter.changed(std::vector<std::string>{"b", "a", "B"});
  emitter.changed("a");
  auto batch = emitter.take_changed();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->first, "s1");
  // Names are unique and in byte order, so upper case sorts first: b, a, B, a and forced become B,
  // a, b, forced. Taking the batch empties it.
  EXPECT_EQ(batch->second, (std::vector<std::string>{"B", "a", "b", "forced"}));
  EXPECT_EQ(emitter.take_changed(), std::nullopt);
}

TEST(EmitterOrder, ReportsReachTheSinkInUpdateOrderAndASinkMayReadTheStatus) {
  auto sink = std::make_shared<RecordingSink>();
  auto emitter = std::make_shared<Emitter>(sink, "s1", platform::rt::system_clocks());
  // Reading the status from inside a report would deadlock if the emitter held its status lock
  // while calling the sink. Capturing by reference also keeps the sink from owning the emitter
  // that was given the sink.
  sink->on_status = [&](const Status&) { (void)emitter->snapshot(); };
  std::atomic<std::int64_t> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The counter is raised inside the change itself, so its values follow the order in which
      // updates are applied. A sink list that is not strictly rising means reports overtook each
      // other. Four threads of 500 updates end at 2000.
      for (int i = 0; i < 500; ++i) emitter->update([&](Status& s) { s.pending = ++counter; });
    });
  }
  for (auto& t : threads) t.join();
  auto seen = sink->statuses();
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1].pending, seen[i].pending) << i;
  EXPECT_EQ(seen.back().pending, 2000);  // the last update is never lost
}

TEST(EmitterFlush, ReportsEachBatchOnceSortedAndEndsWithTheEmitter) {
  platform::rt::ManualClock clock;
  // Kept so that the use count of the steady clock can show, at the end, that the task has let go
  // of it.
  auto views = clock.clocks();
  auto sink = std::make_shared<RecordingSink>();
  auto emitter = Emitter::create(sink, "s1", views);
  // The first tick is at once; the task then sleeps until the next. An advance takes the
  // sleeper off the clock, so seeing it asleep again means the tick has run.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  // Without a readiness above None the names below would be discarded.
  emitter->start_at(Readiness::Core);
  for (int i = 0; i < 10; ++i) emitter->changed("t");
  emitter->changed("S");
  clock.advance(120ms);
  // Both conditions are needed: the recorded change shows the flush, and the sleeper shows that
  // the task is waiting again, so the next advance cannot miss it.
  ASSERT_TRUE(eventually([&] { return sink->changes().size() == 1 && clock.sleepers() == 1; }));
  EXPECT_EQ(sink->changes()[0], (RecordingSink::Changed{"s1", {"S", "t"}}));

  clock.advance(120ms);  // nothing pending: nothing reported
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_EQ(sink->changes().size(), 1u);

  emitter->changed("late");
  // This drops the test's only owner of the emitter while "late" is still pending. The advance
  // then wakes the sleeping task so that it can end, and the name is not reported.
  emitter.reset();
  clock.advance(120ms);
  // The task holds the clock's view until it ends; then only this test does.
  ASSERT_TRUE(eventually([&] { return views.steady.use_count() == 1; }));
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(sink->changes().size(), 1u);
}

}  // namespace
}  // namespace kavdron_sync_core::status
