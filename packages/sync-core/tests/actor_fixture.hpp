#pragma once
// A shop synced by the real actor against FakeBackend, on a real SQLite file and the manual clock.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_backend.hpp"
#include "kavdron_sync_core/manager.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "sync_support.hpp"
#include "test_db.hpp"

namespace kavdron_sync_core::testing {

class ActorTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kStartMs = 1796083200000;  // 2026-12-01T00:00:00Z

  void SetUp() override {
    enable_sync_logs();
    file.exec("CREATE TABLE products (id TEXT PRIMARY KEY, n INTEGER, name TEXT, updated_at TEXT)");
    file.exec("CREATE TABLE brands (id TEXT PRIMARY KEY, n INTEGER)");
    file.exec("CREATE TABLE orders (id TEXT PRIMARY KEY, n INTEGER)");
    platform::sqlite::PoolOptions opts;
    opts.path = file.path();
    auto p = platform::rt::block_on(platform::sqlite::Pool::open(opts));
    ASSERT_TRUE(p.ok());
    pool = *p;
    auto m = platform::rt::block_on(SyncManager::create(
        {backend.server.base_url(), {"products"}, {"brands"}, realtime_url()}, pool, sink, options()));
    ASSERT_TRUE(m.ok()) << m.error().display();
    manager = *m;
    manager->auth().set(auth::Token{"tok", 0});
  }
  void TearDown() override {
    if (manager) manager->deactivate();
    manager.reset();
    // The actor and its tasks end on their own after the stop; one still running would log into the next test.
    EXPECT_TRUE(eventually([&] {
      clock.advance(std::chrono::milliseconds(120));
      return pool.use_count() == 1;
    }));
    pool->close();
  }

  virtual std::optional<std::string> realtime_url() const { return std::nullopt; }
  virtual SyncEngineOptions options() {
    SyncEngineOptions o;
    o.clocks = clock.clocks();
    // The actor alone: the realtime link would also wait for tokens and talk to the back end.
    o.link = idle_link;
    return o;
  }

  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count());
  }

  // A shop whose first download is done, caught up to 0/10 just now.
  void seed_downloaded(const std::string& shop = "s1") {
    for (auto [k, v] : {std::pair<std::string, std::string>{"bootstrap_done", "1"},
                        {"readiness", "full"},
                        {"last_lsn", "0/10"},
                        {"last_synced_at", std::to_string(now_ms())}}) {
      file.exec("INSERT INTO sync_meta VALUES ('" + shop + "', '" + k + "', '" + v + "')");
    }
  }

  status::Status activate(const std::string& shop = "s1") {
    auto s = platform::rt::block_on(manager->activate(shop));
    EXPECT_TRUE(s.ok()) << s.error().display();
    return s.ok() ? *s : status::Status{};
  }

  std::optional<status::Status> last_status() const {
    auto all = sink->statuses();
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  bool wait_status(const std::function<bool(const status::Status&)>& pred) const {
    return eventually([&] {
      auto s = last_status();
      return s && pred(*s);
    });
  }
  bool wait_ready() const {
    return wait_status([](const status::Status& s) {
      return s.phase == status::Phase::Ready && s.readiness == status::Readiness::Full;
    });
  }
  std::string meta(const std::string& key, const std::string& shop = "s1") {
    auto r = file.rows("SELECT value FROM sync_meta WHERE shop_id = '" + shop + "' AND key = '" + key + "'");
    return r.empty() ? std::string("<absent>") : r[0][0].get<std::string>();
  }

  platform::rt::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(kStartMs))};
  TempDb file;
  FakeBackend backend;
  std::shared_ptr<platform::sqlite::Pool> pool;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<SyncManager> manager;
  platform::log::Capture logs;
};

}  // namespace kavdron_sync_core::testing
