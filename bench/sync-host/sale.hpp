/*
 * Supplies the schema, statements and deterministic values for a sale, so callers that bind them
 * differently still write comparable rows. line() derives a row from a sale number and an index,
 * and ops_json() pairs it with an outbox insert that carries the same row as its payload. The
 * schema must be executed before either statement can run.
 */
#pragma once
// The benchmarks' typical sale: 10 row writes and their 10 outbox rows in one batch.
#include <string>

#include <nlohmann/json.hpp>

namespace kavdron_bench::sale {

inline constexpr int kLines = 10;

inline const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS sale_lines (id TEXT PRIMARY KEY, sale_id TEXT NOT NULL, product_id TEXT NOT NULL,"
    " name TEXT, qty INTEGER NOT NULL, unit_price REAL NOT NULL, discount REAL NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, shop_id TEXT NOT NULL,"
    " table_name TEXT NOT NULL, row_id TEXT NOT NULL, operation TEXT NOT NULL, payload TEXT NOT NULL,"
    " status TEXT NOT NULL DEFAULT 'pending', created_at TEXT NOT NULL DEFAULT"
    " (strftime('%Y-%m-%dT%H:%M:%fZ','now')));";

// Parameter names match the keys of line(). A repeated id updates quantity, price, discount and
// updated_at, but keeps created_at.
inline const char* const kLineSql =
    "INSERT INTO sale_lines (id, sale_id, product_id, name, qty, unit_price, discount, created_at, updated_at)"
    " VALUES (:id, :sale_id, :product_id, :name, :qty, :unit_price, :discount, :now, :now)"
    " ON CONFLICT(id) DO UPDATE SET qty = excluded.qty, unit_price = excluded.unit_price,"
    " discount = excluded.discount, updated_at = excluded.updated_at";
// Omits id, status and created_at, which the schema fills in; repeating a sale therefore adds new
// outbox rows.
inline const char* const kOutboxSql =
    "INSERT INTO sync_outbox (shop_id, table_name, row_id, operation, payload)"
    " VALUES (:shop_id, 'sale_lines', :id, 'upsert', :payload)";

inline nlohmann::json line(long sale, int i) {
  // For sale 2 and i = 3 this gives "line-2-3", "prod-111", qty 1 and unit_price 7.99.
  return {{"id", "line-" + std::to_string(sale) + "-" + std::to_string(i)},
          {"sale_id", "sale-" + std::to_string(sale)},
          {"product_id", "prod-" + std::to_string(i * 37 % 1000)},
          {"name", "Product number " + std::to_string(i)},
          {"qty", 1 + i % 3},
          {"unit_price", 4.99 + i},
          {"discount", 0.0},
          {"now", "2025-03-14T09:05:07.123Z"}};
}

// The batch as the page sends it: [{"sql": ..., "params": {...}}, ...].
inline nlohmann::json ops_json(long sale) {
  nlohmann::json ops = nlohmann::json::array();
  for (int i = 0; i < kLines; ++i) {
    nlohmann::json row = line(sale, i);
    ops.push_back({{"sql", kLineSql}, {"params", row}});
    // The payload is a nested JSON object here, not serialized text.
    ops.push_back({{"sql", kOutboxSql}, {"params", {{"shop_id", "shop-1"}, {"id", row["id"]}, {"payload", row}}}});
  }
  return ops;
}

}  // namespace kavdron_bench::sale
