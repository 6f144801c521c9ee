#pragma once
// A fixture holding one connection to a fresh database file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/statement.hpp"
#include "platform/sqlite/tests/temp_dir.hpp"

namespace platform::sqlite::testing {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open(dir_ / "t.db");
    ASSERT_TRUE(c) << c.error().display();
    conn_.emplace(std::move(c).value());
  }
  Connection& conn() { return *conn_; }

  // `sql` prepared and stepped onto its first row.
  Statement first_row(const std::string& sql) {
    auto st = conn_->prepare(sql);
    EXPECT_TRUE(st) << st.error().display();
    if (!st) return {};
    auto r = st->step();
    EXPECT_TRUE(r && *r) << sql;
    return std::move(st).value();
  }

  TempDir dir_;
  std::optional<Connection> conn_;
};

}  // namespace platform::sqlite::testing
