/*
 * Fills the catalogue tables from four line-based JSON files, once per database, with a row in
 * _catalog_seed_lock as the marker. run checks the marker, decodes the files on a blocking task,
 * drops superseded parent and subcategory lines, and hands the result to load. load writes the
 * four sets and the marker in one transaction, passing each set through a temporary table. The
 * schema must be in place first, since the marker check already reads one of its tables.
 */
#include "app/src/db/seed.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/src/db/models.hpp"
#include "platform/core/text.hpp"
#include "platform/json/writer.hpp"
#include "platform/sqlite/transaction.hpp"

namespace app_lib::db::seed {

using platform::err;
using platform::Result;
using platform::sqlite::Connection;
using platform::sqlite::Error;
using namespace models;

namespace {

// Returns the whole file as text, or a message that names the path and the reason; an empty file
// gives empty text.
Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto fail = [&](std::string_view reason) {
    return err("Failed to read \"" + path.string() + "\": " + std::string(reason));
  };
  // Cleared so that an old errno is not reported as the reason; if the failed open sets none,
  // ENOENT stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno ? errno : ENOENT));
  // On Linux a directory can be opened for reading, so the stream test above does not catch it.
  if (std::filesystem::is_directory(path)) return fail(std::strerror(EISDIR));
  std::ostringstream buffer;
  // For an empty file this sets failbit on buffer, not on in, and str() still yields an empty
  // string.
  buffer << in.rdbuf();
  if (in.bad()) return fail(std::strerror(errno ? errno : EIO));
  std::string text = std::move(buffer).str();
  // Checked for the file as a whole, so a bad byte on the last line fails it before the first line
  // is decoded.
  if (!platform::text::valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// SQLite numbers parameters from 1, so the order of values must match the statement's columns. The
// first failed bind ends the call.
Result<void, Error> bind_texts(platform::sqlite::Statement& stmt, std::initializer_list<std::string_view> values) {
  int i = 1;
  for (std::string_view v : values)
    if (auto b = stmt.bind_text(i++, v); !b) return b;
  return {};
}

// Moves `records` into `table` with one `verb` ("INSERT OR REPLACE", "INSERT OR IGNORE")
// statement over a temporary table that holds them in file order. Row by row the outcome
// is the one a statement per line leaves (conflicts resolved and triggers run in the same
// order), but the search tables' pending index data is written once for the file rather
// than once per line. `bind` binds a record's fields in column order.
template <class T, class Bind>
Result<void, Error> load_staged(Connection& conn, std::string_view verb, std::string_view table,
                                std::string_view columns, const std::vector<T>& records, Bind bind) {
  // The temp schema belongs to this connection, so stages on different connections do not collide.
  // The verb, table and column texts are pasted into SQL, so callers pass literals.
  const std::string stage = "temp.kavdron_seed_stage";
  std::string marks;
  // One mark per comma and one more at the end: "id, name, slug, last_updated_at" has three commas
  // and gives "?, ?, ?, ?".
  for (char c : columns)
    if (c == ',') marks += "?, ";
  marks += "?";
  // The name is shared by calls with different columns, so a leftover stage has to go before this
  // one is created.
  if (auto r = conn.exec("DROP TABLE IF EXISTS " + stage + "; CREATE TABLE " + stage + " (" + std::string(columns) + ")");
      !r)
    return r;
  {
    // Scoped so that the statement is gone before the stage is copied and dropped.
    auto stmt = conn.prepare("INSERT INTO " + stage + " VALUES (" + marks + ")");
    if (!stmt) return err(std::move(stmt).error());
    for (const T& r : records) {
      if (auto b = bind(*stmt, r); !b) return b;
      if (auto st = stmt->step(); !st) return err(std::move(st).error());
      // A stepped SQLite statement must be reset before it can take new values and run again.
      if (auto st = stmt->reset(); !st) return st;
    }
  }
  // The order decides which duplicate wins: with OR IGNORE the first line stays, with OR REPLACE
  // the last.
  if (auto r = conn.exec(std::string(verb) + " INTO " + std::string(table) + " (" + std::string(columns) + ") SELECT " +
                         std::string(columns) + " FROM " + stage + " ORDER BY rowid");
      !r)
    return r;
  return conn.exec("DROP TABLE " + stage);
}

// The decoded files on their way to load; parents and subs have had superseded lines removed,
// brands and products have not.
struct Catalog {
  std::vector<ParentCategory> parents;
  std::vector<Subcategory> subs;
  std::vector<Brand> brands;
  std::vector<Product> products;
};

// Each failure returns before commit, so the marker and the rows become permanent together or not
// at all.
Result<void, Error> load(Connection& conn, const Catalog& c) {
  auto tx = platform::sqlite::Transaction::begin(conn);
  if (!tx) return err(std::move(tx).error());
  if (auto r = load_staged(conn, "INSERT OR REPLACE", "catalog_parent_categories", "id, name, slug, last_updated_at",
                           c.parents,
                           [](auto& s, const ParentCategory& p) {
                             return bind_texts(s, {p.id, p.name, p.slug, p.last_updated_at});
                           });
      !r)
    return r;
  // Must follow the parents: the insert trigger looks up the parent's name at this moment and
  // stores NULL if it finds none.
  if (auto r = load_staged(conn, "INSERT OR REPLACE", "catalog_subcategories",
                           "id, parent_category_id, name, slug, last_updated_at", c.subs,
                           [](auto& s, const Subcategory& p) {
                             return bind_texts(s, {p.id, p.parent_category_id, p.name, p.slug, p.last_updated_at});
                           });
      !r)
    return r;
  // Brands and products keep the first of conflicting lines. An ignored line runs no insert
  // trigger, so it adds no search row either.
  if (auto r = load_staged(conn, "INSERT OR IGNORE", "catalog_brands", "id, name, slug, last_updated_at", c.brands,
                           [](auto& s, const Brand& b) {
                             return bind_texts(s, {b.id, b.name, b.slug, b.last_updated_at});
                           });
      !r)
    return r;
  if (auto r = load_staged(conn, "INSERT OR IGNORE", "catalog_products",
                           "id, brand_id, subcategory_id, name, normalized_name, slug, tags, last_updated_at",
                           c.products,
                           [](auto& s, const Product& p) {
                             std::string tags = platform::json::dump_compact(nlohmann::json(p.tags));
                             return bind_texts(s, {p.id, p.brand_id, p.subcategory_id, p.name, p.normalized_name,
                                                   p.slug, tags, p.last_updated_at});
                           });
      !r)
    return r;
  // A plain INSERT: a second load that had also counted zero would hit the primary key here and
  // not reach commit.
  if (auto r = conn.exec("INSERT INTO _catalog_seed_lock (key, seeded_at) VALUES ('catalog_v1', datetime('now'))");
      !r)
    return r;
  return tx->commit();
}

// The key is the primary key, so the count is 0 or 1. A missing lock table comes back as an error,
// not as 0.
Result<std::int64_t, Error> count_lock(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM _catalog_seed_lock WHERE key = 'catalog_v1'");
  if (!stmt) return err(std::move(stmt).error());
  auto row = stmt->step();
  if (!row) return err(std::move(row).error());
  return *row ? stmt->column_int64(0) : 0;
}

}  // namespace

template <class T>
Result<std::vector<T>, std::string> parse_ndjson(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return err(std::move(text).error());
  std::vector<T> out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // For "a\nb" the first pass leaves "b"; the second finds no newline, takes "b" whole and
    // leaves nothing. A final newline therefore makes no extra line.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (platform::text::trim_white_space(line).empty()) continue;
    auto record = platform::json::from_str<T>(line);
    if (!record) return err(std::move(record).error());
    out.push_back(std::move(record).value());
  }
  return out;
}

// Walks backwards so that the first sighting of an id or slug is its last line; the survivors keep
// their file order.
template <class T>
std::vector<T> keep_last_by_id_and_slug(std::vector<T> records) {
  // These views point into records, so no record may be moved until the backward walk is done.
  std::unordered_set<std::string_view> ids, slugs;
  std::vector<bool> keep(records.size());
  // Testing before the decrement lets the unsigned index stop at 0 and makes an empty list skip
  // the loop.
  for (std::size_t i = records.size(); i-- > 0;) {
    // Both keys are noted even for a dropped line. With (p1,a), (p2,a), (p2,b) the last is kept,
    // the middle falls to p2 but still notes a, and so the first falls too, just as successive
    // replacements would leave it.
    bool later_id = !ids.insert(records[i].id).second;
    bool later_slug = !slugs.insert(records[i].slug).second;
    keep[i] = !later_id && !later_slug;
  }
  std::vector<T> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    if (keep[i]) out.push_back(std::move(records[i]));
  return out;
}

// The template bodies live in this source file, so a new record type needs its own line here or
// its callers will not link.
template Result<std::vector<ParentCategory>, std::string> parse_ndjson<ParentCategory>(const std::filesystem::path&);
template Result<std::vector<Subcategory>, std::string> parse_ndjson<Subcategory>(const std::filesystem::path&);
template Result<std::vector<Brand>, std::string> parse_ndjson<Brand>(const std::filesystem::path&);
template Result<std::vector<Product>, std::string> parse_ndjson<Product>(const std::filesystem::path&);
template std::vector<ParentCategory> keep_last_by_id_and_slug(std::vector<ParentCategory>);
template std::vector<Subcategory> keep_last_by_id_and_slug(std::vector<Subcategory>);

// Both parameters are taken by value, so they live in the coroutine and outlast its suspensions;
// the lambdas below borrow from it while it waits.
platform::rt::Task<Result<void, std::string>> run(std::shared_ptr<platform::sqlite::Pool> pool,
                                                  std::filesystem::path assets) {
  auto seeded = co_await pool->run([](Connection& conn) { return count_lock(conn); });
  if (!seeded) co_return err(seeded.error().display());
  // Already loaded: the files are not opened, so they may be absent by now.
  if (*seeded > 0) co_return Result<void, std::string>{};

  // Every file is decoded before anything is written, so a bad line leaves no trace.
  auto parsed = co_await platform::rt::blocking([&assets]() -> Result<Catalog, std::string> {
    Catalog c;
    auto parents = parse_ndjson<ParentCategory>(assets / kParentCategoriesFile);
    if (!parents) return err(std::move(parents).error());
    auto subs = parse_ndjson<Subcategory>(assets / kSubcategoriesFile);
    if (!subs) return err(std::move(subs).error());
    auto brands = parse_ndjson<Brand>(assets / kBrandsFile);
    if (!brands) return err(std::move(brands).error());
    auto products = parse_ndjson<Product>(assets / kProductsFile);
    if (!products) return err(std::move(products).error());
    // Only the two sets written with OR REPLACE need this; the other two go in as read, because OR
    // IGNORE settles their duplicates.
    c.parents = keep_last_by_id_and_slug(std::move(parents).value());
    c.subs = keep_last_by_id_and_slug(std::move(subs).value());
    c.brands = std::move(brands).value();
    c.products = std::move(products).value();
    return c;
  });
  if (!parsed) co_return err(std::move(parsed).error());

  auto loaded = co_await pool->run([&parsed](Connection& conn) -> Result<bool, Error> {
    auto r = load(conn, *parsed);
    if (!r) return err(std::move(r).error());
    return true;
  });
  if (!loaded) co_return err(loaded.error().display());
  co_return Result<void, std::string>{};
}

}  // namespace app_lib::db::seed
