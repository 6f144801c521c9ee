/*
 * Gives the four kinds of seed line a plain struct of strings, each with a Decode specialization
 * that turns a parsed JSON value into a record or an error text. Each type has an id and a slug,
 * the two fields on which the loader resolves duplicate lines.
 */
#pragma once
// The four record types of the catalogue seed files.
#include <string>
#include <vector>

#include "platform/json/reader.hpp"

namespace app_lib::db::models {

struct ParentCategory {
  std::string id, name, slug, last_updated_at;
};
struct Subcategory {
  std::string id, parent_category_id, name, slug, last_updated_at;
};
struct Brand {
  std::string id, name, slug, last_updated_at;
};
struct Product {
  std::string id, brand_id, subcategory_id, name, normalized_name, slug;
  // Stored in one TEXT column as compact JSON, so a single tag cafe becomes the text ["cafe"].
  std::vector<std::string> tags;
  std::string last_updated_at;
};

}  // namespace app_lib::db::models

namespace platform::json {
template <>
struct Decode<app_lib::db::models::ParentCategory> {
  static Result<app_lib::db::models::ParentCategory, std::string> read(const Value& v);
};
template <>
struct Decode<app_lib::db::models::Subcategory> {
  static Result<app_lib::db::models::Subcategory, std::string> read(const Value& v);
};
template <>
struct Decode<app_lib::db::models::Brand> {
  static Result<app_lib::db::models::Brand, std::string> read(const Value& v);
};
template <>
struct Decode<app_lib::db::models::Product> {
  static Result<app_lib::db::models::Product, std::string> read(const Value& v);
};
}  // namespace platform::json
