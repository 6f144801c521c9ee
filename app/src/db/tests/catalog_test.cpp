/*
 * Runs the catalogue command against a real SQLite file and checks what ends up in the tables. The
 * fixture gives each test its own folder and pool; a test writes seed files, calls hydrate and
 * reads the result back through query as JSON rows. Most tests start from write_small and replace
 * single files. One loads the shipped files instead, and compares row counts, schema objects and
 * one full row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/commands/hydrate_catalog.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::rt::block_on;

namespace {

struct CatalogFixture : ::testing::Test {
  fs::path dir;
  std::shared_ptr<platform::sqlite::Pool> pool;

  void SetUp() override {
    // The process id and test name keep tests that run in parallel out of each other's folders.
    dir = fs::temp_directory_path() /
          ("kv-catalog-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(dir);
    fs::create_directories(dir / "res" / "assets");
    platform::sqlite::PoolOptions o;
    o.path = dir / "shop.db";
    o.pragmas = {{"journal_mode", "WAL"}, {"foreign_keys", "ON"}};
    auto p = block_on(platform::sqlite::Pool::open(o));
    ASSERT_TRUE(p.ok()) << p.error().display();
    pool = *p;
  }
  void TearDown() override {
    // The pool is closed before its database file is deleted.
    pool->close();
    fs::remove_all(dir);
  }

  fs::path assets() const { return dir / "res" / "assets"; }
  // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of the statement,
  // so the text is on disk before hydrate reads it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(assets() / name, std::ios::binary) << text;
  }
  // A small valid catalogue; tests overwrite single files to show one fault.
  void write_small() {
    // The ids link up across the four files: product x1 names brand b1 and subcategory s1, and s1
    // names parent p1.
    write("normalized_parent_categories.ndjson",
          R"({"id":"p1","name":"Boissons","slug":"boissons","last_updated_at":"2024-01-01T00:00:00.000Z"})"
          "\n");
    write("normalized_subcategories.ndjson",
          R"({"id":"s1","parent_category_id":"p1","name":"Café","slug":"cafe","last_updated_at":"2024-01-01T00:00:00.000Z"})"
          "\n");
    write("normalized_brands.ndjson",
          R"({"id":"b1","name":"Maison Dupré","slug":"maison-dupre","last_updated_at":"2024-01-01T00:00:00.000Z"})"
          "\n");
    write("normalized_products.ndjson",
          R"({"id":"x1","brand_id":"b1","subcategory_id":"s1","name":"Café Crème","normalized_name":"cafe creme","slug":"cafe-creme","tags":["cafe"],"last_updated_at":"2024-01-01T00:00:00.000Z"})"
          "\n");
  }

  // Takes a Result so that a test can pass a failed folder lookup as well as a path.
  platform::Result<json, std::string> hydrate(platform::Result<fs::path, std::string> res) {
    return block_on(app_lib::commands::hydrate_catalog::run(pool, std::move(res)));
  }
  platform::Result<json, std::string> hydrate() { return hydrate(fs::path(dir / "res")); }

  // Returns an array of rows, each an array of column values, so a single value is read as [0][0].
  // An SQL error is recorded as a test failure and gives a null value.
  json query(const std::string& sql) {
    auto r = block_on(pool->run([&](platform::sqlite::Connection& c) -> platform::Result<json, platform::sqlite::Error> {
      auto st = c.prepare(sql);
      if (!st) return platform::err(std::move(st).error());
      json rows = json::array();
      while (true) {
        auto more = st->step();
        if (!more) return platform::err(std::move(more).error());
        // A false step means there are no more rows; a failed step has already returned above.
        if (!*more) break;
        json row = json::array();
        for (int i = 0; i < st->column_count(); ++i) row.push_back(st->column_json(i));
        rows.push_back(row);
      }
      return rows;
    }));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? *r : json();
  }
  std::int64_t count(const std::string& table) {
    return query("SELECT COUNT(*) FROM " + table)[0][0].get<std::int64_t>();
  }
  // The counts need the tables to exist, so this also shows that the schema is in place after a
  // failed load. The product search table is included to catch index rows without a product.
  void expect_nothing_loaded() {
    for (const char* t : {"catalog_parent_categories", "catalog_subcategories", "catalog_brands",
                          "catalog_products", "_catalog_seed_lock", "catalog_products_fts"})
      EXPECT_EQ(count(t), 0) << t;
  }
};

// Counts non-empty lines to compare with table rows. Unlike the loader it also counts a line of
// blanks, so the shipped files must have none.
std::size_t lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) ++n;
  return n;
}

TEST_F(CatalogFixture, LoadsShippedCatalogueWithSchemaObjects) {
  fs::path shipped = fs::path(KAVDRON_SOURCE_DIR) / "app";
  auto r = hydrate(fs::path(shipped));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());

  struct { const char* table; const char* file; } files[] = {
      {"catalog_parent_categories", "normalized_parent_categories.ndjson"},
      {"catalog_subcategories", "normalized_subcategories.ndjson"},
      {"catalog_brands", "normalized_brands.ndjson"},
      {"catalog_products", "normalized_products.ndjson"},
  };
  // Equality also requires that no shipped line is dropped as a duplicate id or slug.
  for (auto& f : files) EXPECT_EQ(count(f.table), static_cast<std::int64_t>(lines_of(shipped / "assets" / f.file))) << f.table;
  EXPECT_EQ(count("catalog_products_fts"), count("catalog_products"));
  EXPECT_EQ(query("SELECT key FROM _catalog_seed_lock"), json::parse(R"([["catalog_v1"]])"));

  // Two on parents, three on subcategories, two on brands and five on products. SQLite's own
  // indexes for PRIMARY KEY and UNIQUE are named sqlite_autoindex_ and do not match.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'")[0][0], 12);
  // FTS5 keeps its data in ordinary helper tables; the pattern leaves them out and counts the
  // three virtual ones.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND sql LIKE 'CREATE VIRTUAL TABLE%fts5%'")[0][0], 3);
  // Three each for brands, subcategories and products, and one for updates of a parent.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'")[0][0], 10);

  // A shipped row reads back as its seed line.
  std::ifstream in(shipped / "assets" / "normalized_products.ndjson");
  std::string first;
  std::getline(in, first);
  json line = json::parse(first);
  json row = query("SELECT id, brand_id, subcategory_id, name, normalized_name, slug, tags, last_updated_at "
                   "FROM catalog_products WHERE id = '" + line["id"].get<std::string>() + "'")[0];
  // Tags are compared as text: dump() without arguments writes the same compact JSON that the
  // loader stores.
  EXPECT_EQ(row, json::array({line["id"], line["brand_id"], line["subcategory_id"], line["name"],
                              line["normalized_name"], line["slug"], line["tags"].dump(), line["last_updated_at"]}));
}

TEST_F(CatalogFixture, SearchFoldsCaseAndDiacriticsAndFollowsRenames) {
  write_small();
  ASSERT_TRUE(hydrate().ok());
  // The index holds "cafe creme". The query words pass through the same tokenizer, so "crème" and
  // "CREME" both become creme, while the starred forms match by prefix.
  for (const char* match : {"caf*", "crème", "CREME", "cr*"}) {
    json rows = query(std::string("SELECT p.name FROM catalog_products_fts f JOIN catalog_products p ON p.id = f.product_id "
                                  "WHERE catalog_products_fts MATCH '") + match + "'");
    EXPECT_EQ(rows, json::parse(R"([["Café Crème"]])")) << match;
  }
  EXPECT_EQ(query("SELECT parent_category_name FROM catalog_subcategories_fts"), json::parse(R"([["Boissons"]])"));
  // An UPDATE yields no rows, so query runs it and returns an empty array. The trigger on parents
  // then rewrites the copied name in the search table.
  query("UPDATE catalog_parent_categories SET name = 'Drinks' WHERE id = 'p1'");
  EXPECT_EQ(query("SELECT parent_category_name FROM catalog_subcategories_fts"), json::parse(R"([["Drinks"]])"));
}

TEST_F(CatalogFixture, LoadedFileIsNeverReadAgain) {
  write_small();
  ASSERT_TRUE(hydrate().ok());
  // With the folder gone, an attempt to read a seed file would fail the second call.
  fs::remove_all(assets());
  auto again = hydrate();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->is_null());
  EXPECT_EQ(count("catalog_products"), 1);
}

TEST_F(CatalogFixture, MalformedLineLeavesNothingAndNextCallRetries) {
  write_small();
  // The other three files are valid, so the empty tables below show that no part of a catalogue is
  // kept when one file fails.
  write("normalized_products.ndjson", R"({"id":"x1","brand_id":"b1"})" "\n");
  auto r = hydrate();
  ASSERT_FALSE(r.ok());
  // Column 27 is the closing brace of the 27-character line, where the object ends without the
  // field.
  EXPECT_EQ(r.error(), "missing field `subcategory_id` at line 1 column 27");
  expect_nothing_loaded();

  write_small();
  // The failed call left no marker row, so this one reads the files again and loads them.
  ASSERT_TRUE(hydrate().ok());
  EXPECT_EQ(count("catalog_products"), 1);
}

// All cases share one database. That works because each must fail and leave no marker; a case that
// loaded would turn the following calls into successes.
TEST_F(CatalogFixture, FileAndLineFaults) {
  struct Case {
    const char* name;
    const char* file;
    // The prefix below may be empty too: it matches whatever the error text is, so such a case
    // checks only that the load fails.
    std::string text;  // empty: the file is removed
    std::string error_prefix;
  } cases[] = {
      {"missing brands", "normalized_brands.ndjson", "", "Failed to read \""},
      {"not UTF-8", "normalized_brands.ndjson", "{\"id\":\"\xFF\"}\n", "Failed to read \""},
      {"byte order mark", "normalized_brands.ndjson",
       "\xEF\xBB\xBF{\"id\":\"b1\",\"name\":\"n\",\"slug\":\"s\",\"last_updated_at\":\"t\"}\n", ""},
      {"tags missing", "normalized_products.ndjson",
       R"({"id":"x1","brand_id":"b1","subcategory_id":"s1","name":"n","normalized_name":"n","slug":"s","last_updated_at":"t"})",
       "missing field `tags` at line 1 column 115"},
      {"null field", "normalized_brands.ndjson", R"({"id":"b1","name":null,"slug":"s","last_updated_at":"t"})",
       "invalid type: null, expected a string"},
      {"key twice", "normalized_brands.ndjson",
       R"({"id":"b1","id":"b2","name":"n","slug":"s","last_updated_at":"t"})", "duplicate field `id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the file that the previous case broke, so that each case has a single fault.
    write_small();
    if (c.text.empty()) fs::remove(assets() / c.file); else write(c.file, c.text);
    auto r = hydrate();
    ASSERT_FALSE(r.ok());
    // rfind with start 0 can match only at the beginning, which makes this a starts-with test.
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    expect_nothing_loaded();
  }
  write_small();
  fs::remove(assets() / "normalized_brands.ndjson");
  // Checks the whole message once, since the table above compares only its start.
  EXPECT_EQ(hydrate().error(), "Failed to read \"" + (assets() / "normalized_brands.ndjson").string() +
                                   "\": No such file or directory");
}

TEST_F(CatalogFixture, LineFormsAndDuplicates) {
  write_small();
  // Mixes blank lines, CR LF ends, an unknown key, a record given as an array in field order, and
  // a last line without a newline. Both p1 lines share id and slug, so the later name, Boissons,
  // must win.
  write("normalized_parent_categories.ndjson",
        "\r\n  \r\n"
        R"({"id":"p1","name":"Old","slug":"boissons","last_updated_at":"t","extra":1})" "\r\n"
        R"(["p1","Boissons","boissons","t"])" "\r\n"
        "\t\n"
        R"({"id":"p2","name":"Frais","slug":"frais","last_updated_at":"t"})");
  // The second s1 line replaces the first. s2 names a parent that does not exist and must still
  // load.
  write("normalized_subcategories.ndjson",
        R"({"id":"s1","parent_category_id":"p1","name":"Old café","slug":"cafe","last_updated_at":"t"})" "\n"
        R"({"id":"s1","parent_category_id":"p1","name":"Café","slug":"cafe","last_updated_at":"t"})" "\n"
        R"({"id":"s2","parent_category_id":"nobody","name":"Orphan","slug":"orphan","last_updated_at":"t"})" "\n");
  // Different ids but the same slug: the unique slug makes the second line a conflict, and it is
  // ignored.
  write("normalized_brands.ndjson",
        R"({"id":"b1","name":"First","slug":"b","last_updated_at":"t"})" "\n"
        R"({"id":"b2","name":"Second","slug":"b","last_updated_at":"t"})" "\n");
  // Here the id is what repeats, while the slugs differ; again the first line stays.
  write("normalized_products.ndjson",
        R"({"id":"x1","brand_id":"b1","subcategory_id":"s1","name":"A","normalized_name":"a","slug":"a","tags":[],"last_updated_at":"t"})" "\n"
        R"({"id":"x1","brand_id":"b1","subcategory_id":"s1","name":"B","normalized_name":"b","slug":"b","tags":["x"],"last_updated_at":"t"})" "\n");
  auto r = hydrate();
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_EQ(query("SELECT id, name FROM catalog_parent_categories ORDER BY id"),
            json::parse(R"([["p1","Boissons"],["p2","Frais"]])"));
  // The replaced line leaves no search row behind.
  EXPECT_EQ(query("SELECT subcategory_id, name, parent_category_name FROM catalog_subcategories_fts ORDER BY subcategory_id"),
            json::parse(R"([["s1","Café","Boissons"],["s2","Orphan",null]])"));
  EXPECT_EQ(query("SELECT name FROM catalog_brands"), json::parse(R"([["First"]])"));
  EXPECT_EQ(query("SELECT name, tags FROM catalog_products"), json::parse(R"([["A","[]"]])"));
  // The ignored product line fired no trigger, so the index has one entry as well.
  EXPECT_EQ(count("catalog_products_fts"), 1);
}

// Four threads start the command on one pool while the database may still be empty; none may
// report an error, whichever loads first.
TEST_F(CatalogFixture, OverlappingCallsBothSucceed) {
  write_small();
  std::vector<platform::Result<json, std::string>> results;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto r = hydrate();
      // Guards results, which the threads share; it is read without the lock only after the joins.
      std::lock_guard<std::mutex> g(m);
      results.push_back(std::move(r));
    });
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(count("catalog_products"), 1);
}

// SQLite keeps foreign_keys per connection, so one connection's answer says nothing about the
// others.
TEST_F(CatalogFixture, ConnectionsKeepForeignKeysOn) {
  write_small();
  ASSERT_TRUE(hydrate().ok());
  // Hold every connection the pool has opened and ask each.
  std::vector<platform::sqlite::PooledConnection> held;
  for (std::size_t i = 0; i < pool->size(); ++i) {
    auto c = block_on(pool->acquire());
    ASSERT_TRUE(c.ok());
    held.push_back(std::move(c).value());
  }
  for (auto& c : held) {
    auto st = c->prepare("PRAGMA foreign_keys");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->step().ok());
    EXPECT_EQ(st->column_int64(0), 1);
  }
}

// No seed files are written: the error passed in must come back word for word.
TEST_F(CatalogFixture, ResourceFolderErrorIsTheAnswer) {
  auto r = hydrate(platform::Result<fs::path, std::string>(platform::err(std::string("no resource folder"))));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no resource folder");
}

}  // namespace
