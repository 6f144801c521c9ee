// Loading a large catalogue and searching it. hydrate_catalog beside its floor: the same
// schema, files, decoding and staged statements through the SQLite C API on one thread.
//
// The pair interleaved in one run:
//   catalog_bench --benchmark_filter='Hydrate|Floor' --benchmark_enable_random_interleaving=true --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/commands/hydrate_catalog.hpp"
#include "app/src/db/models.hpp"
#include "app/src/db/schema.hpp"
#include "app/src/db/seed.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using platform::rt::block_on;

namespace {

std::shared_ptr<platform::sqlite::Pool> open_pool(const fs::path& path) {
  platform::sqlite::PoolOptions o;
  o.path = path;
  // A negative cache_size is counted in KiB, so -65536 is a 64 MiB page cache. mmap_size is in
  // bytes, so 536870912 is 512 MiB. temp_store = MEMORY keeps temporary tables off the disk.
  o.pragmas = {{"journal_mode", "WAL"},       {"foreign_keys", "ON"},    {"synchronous", "NORMAL"},
               {"cache_size", "-65536"},      {"mmap_size", "536870912"}, {"temp_store", "MEMORY"}};
  auto p = block_on(platform::sqlite::Pool::open(o));
  if (!p) std::abort();
  return *p;
}

void BM_HydrateCatalog100k(benchmark::State& state) {
  const kv_test::TempDir tmp("kv-catalog-bench");
  const fs::path dir = tmp / "run";
  std::uintmax_t db_bytes = 0;
  for (auto _ : state) {
    // The clock is stopped while the old directory goes and a new pool is opened, so each pass
    // imports into an empty database and only run() is timed.
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto pool = open_pool(dir / "shop.db");
    state.ResumeTiming();
    auto r = block_on(app_lib::commands::hydrate_catalog::run(pool, fs::path(KAVDRON_BENCH_RESOURCES)));
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    pool->close();
    pool.reset();
    // Reset on each pass, so the counter shows the size after the last import rather than a sum of
    // all passes. Every file in the directory is added, including a -wal or -shm file if one
    // remains after the close.
    db_bytes = 0;
    for (auto& e : fs::directory_iterator(dir)) db_bytes += e.file_size();
    state.ResumeTiming();
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB. It is the high-water mark of the
  // whole process and never falls, so benchmarks that ran earlier in the same process count
  // towards it.
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["db_MiB"] = static_cast<double>(db_bytes) / (1024.0 * 1024.0);
  fs::remove_all(dir);
}
BENCHMARK(BM_HydrateCatalog100k)->Unit(benchmark::kMillisecond)->Iterations(3);

namespace seed = app_lib::db::seed;
using namespace app_lib::db::models;

// Ends the process instead of returning an error, so staged_floor can run straight down without
// clean-up paths.
void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "floor: %s\n", what);
    std::abort();
  }
}

// One staged table: a temporary table filled by one prepared insert per record, then one
// INSERT ... SELECT into the catalogue table.
template <class T, class Row>
void stage(sqlite3* db, const char* verb, const char* table, const char* columns, int n, const std::vector<T>& records,
           Row row) {
  // Builds one placeholder per column: n = 4 gives "?, ?, ?, ?". n must equal the number of names
  // in columns, and row must return at least n strings, because v[i] is read without a bounds
  // check.
  std::string marks = "?";
  for (int i = 1; i < n; ++i) marks += ", ?";
  must(sqlite3_exec(db, (std::string("CREATE TEMP TABLE stage (") + columns + ")").c_str(), nullptr, nullptr,
                    nullptr) == SQLITE_OK,
       "stage");
  sqlite3_stmt* st = nullptr;
  must(sqlite3_prepare_v2(db, ("INSERT INTO stage VALUES (" + marks + ")").c_str(), -1, &st, nullptr) == SQLITE_OK,
       "prepare");
  for (const T& r : records) {
    std::vector<std::string> v = row(r);
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because v is destroyed at the
    // end of each pass. Parameters are numbered from 1, hence i + 1.
    for (int i = 0; i < n; ++i) sqlite3_bind_text(st, i + 1, v[i].data(), static_cast<int>(v[i].size()), SQLITE_TRANSIENT);
    must(sqlite3_step(st) == SQLITE_DONE, "insert");
    // A stepped statement must be reset before it takes new bindings; without this the binds for
    // the second record would be refused.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // ORDER BY rowid replays the records in file order, which decides the winner on a unique key:
  // the later row under OR REPLACE, the earlier one under OR IGNORE. Dropping the table frees the
  // name stage for the next call.
  must(sqlite3_exec(db,
                    (std::string(verb) + " INTO " + table + " (" + columns + ") SELECT " + columns +
                     " FROM stage ORDER BY rowid; DROP TABLE stage")
                        .c_str(),
                    nullptr, nullptr, nullptr) == SQLITE_OK,
       "move");
}

void staged_floor(const fs::path& file, const fs::path& assets) {
  sqlite3* db = nullptr;
  must(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                       nullptr) == SQLITE_OK,
       "open");
  // This runs before BEGIN because SQLite ignores a change of foreign_keys inside a transaction
  // and cannot switch to WAL there.
  must(sqlite3_exec(db,
                    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"
                    "PRAGMA cache_size = -65536; PRAGMA mmap_size = 536870912; PRAGMA temp_store = MEMORY;",
                    nullptr, nullptr, nullptr) == SQLITE_OK,
       "pragmas");
  must(sqlite3_exec(db, std::string(app_lib::db::schema::kCatalogScript).c_str(), nullptr, nullptr, nullptr) ==
           SQLITE_OK,
       "schema");
  auto parents = seed::parse_ndjson<ParentCategory>(assets / seed::kParentCategoriesFile);
  auto subs = seed::parse_ndjson<Subcategory>(assets / seed::kSubcategoriesFile);
  auto brands = seed::parse_ndjson<Brand>(assets / seed::kBrandsFile);
  auto products = seed::parse_ndjson<Product>(assets / seed::kProductsFile);
  must(parents && subs && brands && products, "parse");
  // The parsed list is moved into the filter, so parents and subs must not be read after these two
  // lines. Brands and products skip this step and leave duplicates to INSERT OR IGNORE.
  auto kept_parents = seed::keep_last_by_id_and_slug(std::move(parents).value());
  auto kept_subs = seed::keep_last_by_id_and_slug(std::move(subs).value());
  // One transaction spans the four tables, so the load pays for a single commit. Parents go in
  // before subcategories, and both before products, so a reference the schema enforces finds its
  // row already present.
  must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
  stage(db, "INSERT OR REPLACE", "catalog_parent_categories", "id, name, slug, last_updated_at", 4, kept_parents,
        [](const ParentCategory& p) { return std::vector<std::string>{p.id, p.name, p.slug, p.last_updated_at}; });
  stage(db, "INSERT OR REPLACE", "catalog_subcategories", "id, parent_category_id, name, slug, last_updated_at", 5,
        kept_subs, [](const Subcategory& p) {
          return std::vector<std::string>{p.id, p.parent_category_id, p.name, p.slug, p.last_updated_at};
        });
  stage(db, "INSERT OR IGNORE", "catalog_brands", "id, name, slug, last_updated_at", 4, *brands,
        [](const Brand& b) { return std::vector<std::string>{b.id, b.name, b.slug, b.last_updated_at}; });
  stage(db, "INSERT OR IGNORE", "catalog_products",
        "id, brand_id, subcategory_id, name, normalized_name, slug, tags, last_updated_at", 8, *products,
        [](const Product& p) {
          // The order must follow the column list above, since values are bound by position. The
          // tag list is stored as one JSON text: two tags a and b become ["a","b"].
          return std::vector<std::string>{p.id,   p.brand_id, p.subcategory_id, p.name, p.normalized_name,
                                          p.slug, platform::json::dump_compact(nlohmann::json(p.tags)),
                                          p.last_updated_at};
        });
  // The seed mark commits together with the rows it vouches for. sqlite3_exec stops at the first
  // error, so a failed insert never reaches COMMIT.
  must(sqlite3_exec(db, "INSERT INTO _catalog_seed_lock (key, seeded_at) VALUES ('catalog_v1', datetime('now')); COMMIT",
                    nullptr, nullptr, nullptr) == SQLITE_OK,
       "commit");
  sqlite3_close(db);
}

void BM_StagedBulkFloor100k(benchmark::State& state) {
  const kv_test::TempDir tmp("kv-catalog-bench");
  const fs::path dir = tmp / "run";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.ResumeTiming();
    staged_floor(dir / "shop.db", fs::path(KAVDRON_BENCH_RESOURCES) / "assets");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StagedBulkFloor100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProductPrefixSearch(benchmark::State& state) {
  const kv_test::TempDir tmp("kv-catalog-bench");
  const fs::path dir = tmp.path();
  auto pool = open_pool(dir / "shop.db");
  // The catalogue is imported once, before the loop, so its cost stays out of the search times.
  if (!block_on(app_lib::commands::hydrate_catalog::run(pool, fs::path(KAVDRON_BENCH_RESOURCES)))) std::abort();
  {
  // The inner block ends the life of the statement and then the connection before pool->close() is
  // called below.
  auto conn = block_on(pool->acquire());
  auto st = (*conn)->prepare(
      "SELECT p.id, p.name FROM catalog_products_fts f JOIN catalog_products p ON p.id = f.product_id "
      "WHERE catalog_products_fts MATCH ? LIMIT 50");
  const char* terms[] = {"caf*", "choc*", "the*", "fro*", "bio*"};
  std::size_t i = 0, rows = 0;
  for (auto _ : state) {
    (void)st->reset();
    // The statement is prepared once and reused: reset, clear, bind the next term, then read up to
    // 50 rows. The terms rotate, so the sixth pass searches for caf* again.
    st->clear_bindings();
    (void)st->bind_text(1, terms[i++ % 5]);
    while (*st->step()) ++rows;
  }
  benchmark::DoNotOptimize(rows);
  }
  pool->close();
  fs::remove_all(dir);
}
BENCHMARK(BM_ProductPrefixSearch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
