#pragma once
// Loads the catalogue seed files into a database file, once per file.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"

namespace app_lib::db::seed {

inline constexpr const char* kParentCategoriesFile = "normalized_parent_categories.ndjson";
inline constexpr const char* kSubcategoriesFile = "normalized_subcategories.ndjson";
inline constexpr const char* kBrandsFile = "normalized_brands.ndjson";
inline constexpr const char* kProductsFile = "normalized_products.ndjson";

// Reads one seed file: one record a line, blank lines skipped, CR LF accepted. The first
// line that does not decode ends the parse with the reader's text.
template <class T>
platform::Result<std::vector<T>, std::string> parse_ndjson(const std::filesystem::path& path);

// Loads the four files of `assets` in one transaction unless the file is already loaded.
platform::rt::Task<platform::Result<void, std::string>> run(std::shared_ptr<platform::sqlite::Pool> pool,
                                                            std::filesystem::path assets);

// Keeps, of lines sharing an id or a slug, only the last: what INSERT OR REPLACE leaves in
// the table, without the replaced rows' search entries left behind.
template <class T>
std::vector<T> keep_last_by_id_and_slug(std::vector<T> records);

}  // namespace app_lib::db::seed
