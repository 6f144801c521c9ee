#pragma once
// The two forms of a query's rows: an array of row objects, or the compact JSON text of
// that array written straight from the statements (the same bytes dump_compact gives the
// array, without the tree).
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/placement.hpp"

namespace kavdron_sync_host::db::rows {

class Tree final : public placement::RowSink {
 public:
  void begin(const platform::sqlite::Statement& st, std::span<const Column> layout) override;
  void row(const platform::sqlite::Statement& st) override;
  nlohmann::json take() && { return std::move(rows_); }

 private:
  std::vector<Column> layout_;
  nlohmann::json rows_ = nlohmann::json::array();
};

class Text final : public placement::RowSink {
 public:
  Text() { out_.push_back('['); }
  void begin(const platform::sqlite::Statement& st, std::span<const Column> layout) override;
  void row(const platform::sqlite::Statement& st) override;
  std::string take() &&;

 private:
  struct Key {
    std::string text;  // `"name":` led by "{" or ","
    int index;
  };
  std::vector<Key> keys_;
  std::size_t rows_ = 0;
  std::string out_;
};

}  // namespace kavdron_sync_host::db::rows
