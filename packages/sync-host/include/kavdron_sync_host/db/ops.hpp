#pragma once
// The generic SQL executor over one pool: rows as JSON objects, change counts, and
// all-or-nothing batches.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"

namespace kavdron_sync_host::db::ops {

// Named-parameter values: an object, as the page's JSON gives it (anything else gives every
// name NULL).
using Params = platform::json::Value;

// One entry of a batch: a statement text (it may hold several statements) and its
// named-parameter values.
struct ExecOp {
  ExecOp() = default;
  // A native caller's entry, its values given as a JSON tree.
  ExecOp(std::string text, const nlohmann::json& values)
      : sql(std::move(text)), params(platform::json::from_nlohmann(values)) {}

  std::string sql;
  Params params = platform::json::Members{};
};

struct ExecuteResult {
  std::int64_t rows_affected = 0;
  nlohmann::json to_json() const { return {{"rowsAffected", rows_affected}}; }
};

// Every row of every statement of the text, each an object with keys in ascending byte
// order (a later column wins a repeated name), values by storage class.
platform::rt::Task<platform::Result<nlohmann::json, std::string>> query(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                       std::string sql, Params params);

// The same rows as the compact JSON text of that array, written as they are read.
platform::rt::Task<platform::Result<std::string, std::string>> query_text(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                         std::string sql, Params params);

// Runs every statement of the text; counts a statement's changes only when it changed rows.
platform::rt::Task<platform::Result<ExecuteResult, std::string>> execute(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                        std::string sql, Params params);

// One deferred transaction over every entry; the first failure rolls everything back and
// is the answer.
platform::rt::Task<platform::Result<void, std::string>> execute_tx(std::shared_ptr<platform::sqlite::Pool> pool,
                                                                  std::vector<ExecOp> ops);
// query_text, execute and execute_tx on the calling thread (which may block), when the pool
// lends a connection without waiting; none when it would wait, and the caller then awaits
// the task instead. The answers and error texts are the task's.
template <class T>
using Here = std::optional<platform::Result<T, std::string>>;
Here<std::string> query_text_here(platform::sqlite::Pool& pool, std::string_view sql, const Params& params);
Here<ExecuteResult> execute_here(platform::sqlite::Pool& pool, std::string_view sql, const Params& params);
Here<void> execute_tx_here(platform::sqlite::Pool& pool, const std::vector<ExecOp>& ops);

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
  static platform::Result<kavdron_sync_host::db::ops::ExecOp, std::string> take(platform::json::Value&& v);
};
