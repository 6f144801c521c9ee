/*
 * Shared ground for the host tests: it runs the host's coroutines to their end with block_on, so
 * tests read as plain sequential code, and turns failed queries into "error: ..." values, so a
 * failed comparison shows the reason.
 */
#pragma once
// A data folder in a temporary directory and a host opened on it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "kavdron_sync_host/lib.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/temp_dir.hpp"

namespace kavdron_sync_host::testing {

namespace rt = platform::rt;

// GoogleTest makes a new fixture object for each test, so each test starts with its own dir_.
class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::log::init({.info_targets = {"kavdron_sync_host"}, .to_stdout = false});
  }

  std::shared_ptr<Host> open_host() {
    auto h = rt::block_on(Host::open(data()));
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed opening is
    // recorded here and gives null; the test must check the pointer before using it.
    EXPECT_TRUE(h) << h.error();
    return h ? *h : nullptr;
  }
  const std::filesystem::path& data() const { return dir_.path(); }

  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void put(const std::filesystem::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }

  // Runs a query on the host's active file and answers its rows (or the error text).
  static nlohmann::json rows(Host& host, const std::string& sql, nlohmann::json params = nlohmann::json::object()) {
    auto r = rt::block_on(host.db().query(sql, std::move(params)));
    return r ? *r : nlohmann::json("error: " + r.error());
  }
  static std::string exec(Host& host, const std::string& sql, nlohmann::json params = nlohmann::json::object()) {
    auto r = rt::block_on(host.db().execute(sql, std::move(params)));
    return r ? std::to_string(r->rows_affected) : "error: " + r.error();
  }

  kv_test::TempDir dir_;
};

}  // namespace kavdron_sync_host::testing
