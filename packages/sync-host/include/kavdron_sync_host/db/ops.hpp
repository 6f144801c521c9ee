#pragma once
// The generic SQL executor over one pool: rows as JSON objects, change counts, and
// all-or-nothing batches.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"

namespace kavdron_sync_host::db::ops {

// One entry of a batch: a statement text (it may hold several statements) and its
// named-parameter values.
struct ExecOp {
  std::string sql;
  nlohmann::json params = nlohmann::json::object();
};

struct ExecuteResult {
  std::int64_t rows_affected = 0;
  nlohmann::json to_json() const { return {{"rowsAffected", rows_affected}}; }
};

// Every row of every statement of the text, each an object with keys in ascending byte
// order (a later column wins a repeated name), values by storage class.
platform::rt::Task<platform::Result<nlohmann::json, std::string>> query(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                       std::string sql,
                                                                       nlohmann::json params);

// The same rows as the compact JSON text of that array, written as they are read.
platform::rt::Task<platform::Result<std::string, std::string>> query_text(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                         std::string sql,
                                                                         nlohmann::json params);

// Runs every statement of the text; counts a statement's changes only when it changed rows.
platform::rt::Task<platform::Result<ExecuteResult, std::string>> execute(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                        std::string sql,
                                                                        nlohmann::json params);

// One deferred transaction over every entry; the first failure rolls everything back and
// is the answer.
platform::rt::Task<platform::Result<void, std::string>> execute_tx(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                  std::vector<ExecOp> ops);
// The same on a connection the caller holds, on the calling thread (which may block): what
// execute_tx runs on the blocking pool.
platform::Result<void, std::string> execute_tx_on(platform::sqlite::Connection& conn, const std::vector<ExecOp>& ops);

}  // namespace kavdron_sync_host::db::ops

namespace kavdron_sync_host::db {
using ops::ExecOp;
using ops::ExecuteResult;
}  // namespace kavdron_sync_host::db

// "sql" required text; "params" optional object (null or another kind is refused); other
// keys ignored.
template <>
struct platform::json::Decode<kavdron_sync_host::db::ops::ExecOp> {
  static platform::Result<kavdron_sync_host::db::ops::ExecOp, std::string> read(const platform::json::Value& v);
};
