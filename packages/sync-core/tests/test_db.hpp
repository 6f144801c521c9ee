#pragma once
// A real SQLite file in a fresh temporary folder, with small query helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/pool.hpp"
#include "tests/support/temp_dir.hpp"

namespace kavdron_sync_core::testing {

inline void enable_sync_logs() {
  platform::log::Config c;
  c.info_targets = {"kavdron_sync_core"};
  c.to_stdout = false;
  platform::log::init(c);
}

class TempDb {
 public:
  TempDb() : dir_("kv-sync-core") {
    auto c = platform::sqlite::Connection::open(path());
    if (!c) std::abort();
    conn_.emplace(std::move(c).value());
    // Durability is of no interest here; the tests stay fast under load.
    if (!conn_->exec("PRAGMA synchronous = OFF").ok()) std::abort();
  }
  ~TempDb() { conn_.reset(); }
  TempDb(const TempDb&) = delete;
  TempDb& operator=(const TempDb&) = delete;

  std::filesystem::path path() const { return dir_ / "shop.db"; }
  platform::sqlite::Connection& conn() { return *conn_; }

  void exec(const std::string& sql) {
    auto r = conn_->exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().display();
  }

  // Every row of the query, each as a JSON array of its column values.
  nlohmann::json rows(const std::string& sql) {
    nlohmann::json out = nlohmann::json::array();
    auto st = conn_->prepare(sql);
    EXPECT_TRUE(st.ok()) << sql << ": " << (st ? "" : st.error().display());
    if (!st) return out;
    for (;;) {
      auto step = st->step();
      EXPECT_TRUE(step.ok()) << sql;
      if (!step || !*step) break;
      nlohmann::json row = nlohmann::json::array();
      for (int i = 0; i < st->column_count(); ++i) row.push_back(st->column_json(i));
      out.push_back(std::move(row));
    }
    return out;
  }

  // The single value of a one-row, one-column query.
  nlohmann::json value(const std::string& sql) {
    auto r = rows(sql);
    if (r.size() != 1 || r[0].size() != 1) {
      ADD_FAILURE() << sql << " gave " << r.dump();
      return nullptr;
    }
    return r[0][0];
  }

 private:
  kv_test::TempDir dir_;
  std::optional<platform::sqlite::Connection> conn_;
};

// A pool on the file; nullptr (and a test failure) when it does not open.
inline std::shared_ptr<platform::sqlite::Pool> open_pool(const TempDb& file) {
  platform::sqlite::PoolOptions opts;
  opts.path = file.path();
  auto p = platform::rt::block_on(platform::sqlite::Pool::open(opts));
  EXPECT_TRUE(p.ok());
  return p.ok() ? *p : nullptr;
}

}  // namespace kavdron_sync_core::testing
