// Writing 1000-row server pages into a 10-column table, against plain prepared inserts
// of the same rows. Each iteration writes one page inside a transaction and rolls it
// back, so every iteration inserts into the same empty table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_core/apply/rows.hpp"
#include "kavdron_sync_core/columns.hpp"
#include "kavdron_sync_core/schema.hpp"
#include "platform/sqlite/connection.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nlohmann::json;
using platform::sqlite::Connection;

// Compares apply::upsert_rows with a hand-written insert loop on identical data. A Shop builds the
// database, the page of JSON rows and, if asked, a queue of local edits, all outside the timed
// loop. Both loops then time BEGIN, the writes and ROLLBACK together, and share report() for their
// row rates. Any failed step aborts, so a broken run gives no figures.
constexpr int kPage = 1000;
// The plain insert takes both its column list and its JSON lookups from this array, so a value's
// place and its column can't drift apart.
const char* const kColumns[] = {"id", "name", "sku", "price", "cost", "stock", "category", "active", "sync_seq",
                                "updated_at"};

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what);
    std::abort();
  }
}

// What sync_outbox holds before the timing: nothing, 1000 edits for ids that are not in the page,
// or one edit for each id in the page.
enum class Queued { None, OtherRows, SameRows };

struct Shop {
  // Declared before db, so it is destroyed after it and the folder outlives the open database.
  kv_test::TempDir dir{"kv-sync-bench"};
  std::optional<Connection> db;
  std::vector<json> page;

  explicit Shop(Queued queued) {
    auto c = Connection::open(dir / "shop.db");
    must(c.ok(), "open");
    db.emplace(std::move(c).value());
    must(db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL").ok(), "pragmas");
    // Comes before the outbox inserts below, as this constructor doesn't create sync_outbox
    // itself.
    must(kavdron_sync_core::schema::ensure(*db).ok(), "schema");
    must(db->exec("CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT NOT NULL, sku TEXT, price REAL, cost REAL, "
                  "stock INTEGER NOT NULL DEFAULT 0, category TEXT, active INTEGER, sync_seq INTEGER, updated_at TEXT)")
             .ok(),
         "table");

    for (int i = 0; i < kPage; ++i) {
      char id[16];
      // Padded to a fixed width, so row 7 is p000007: seven characters and the terminator, well
      // within the buffer.
      std::snprintf(id, sizeof id, "p%06d", i);
      // Mixes strings, reals, integers and a boolean, so binding meets several JSON types in each
      // row.
      page.push_back(json{{"id", id},
                          {"name", "Product " + std::to_string(i)},
                          {"sku", "SKU-" + std::to_string(100000 + i)},
                          {"price", 10.5 + i},
                          {"cost", 4.25 + i},
                          {"stock", i % 50},
                          {"category", "cat-" + std::to_string(i % 20)},
                          {"active", true},
                          {"sync_seq", 1000 + i},
                          {"updated_at", "2024-05-01 10:20:30.123+00"}});
    }

    if (queued != Queued::None) {
      auto st = db->prepare(
          "INSERT INTO sync_outbox (shop_id, table_name, operation, row_id, payload) VALUES ('s', 'items', 'upsert', ?, ?)");
      must(st.ok(), "outbox insert");
      for (int i = 0; i < kPage; ++i) {
        char id[16];
        // With SameRows, edit 7 is for p000007, a row of the page; with OtherRows it is for
        // q000007, which matches none.
        std::snprintf(id, sizeof id, queued == Queued::SameRows ? "p%06d" : "q%06d", i);
        must(st->bind_text(1, id).ok() && st->bind_text(2, R"({"name":"local edit","stock":3})").ok(), "bind");
        // The reset makes the statement ready to be bound again for the next edit.
        must(st->step().ok() && st->reset().ok(), "step");
      }
    }
  }

  ~Shop() { db.reset(); }
};

// Counts rows, not pages: 50 iterations give 50,000 items. kIsRate makes the library divide the
// figure by the elapsed time.
void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPage);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPage), benchmark::Counter::kIsRate);
}

void upsert_page(benchmark::State& state, Queued queued) {
  Shop shop(queued);
  // The columns are looked up once before the loop, so that cost is not in the figures.
  kavdron_sync_core::columns::Columns cache;
  auto cols = cache.get(*shop.db, "items");
  // Two checks, since the lookup can succeed and still hold no columns; both must pass before the
  // double dereference below.
  must(cols.ok() && *cols, "columns");
  for (auto _ : state) {
    must(shop.db->exec("BEGIN").ok(), "begin");
    auto n = kavdron_sync_core::apply::upsert_rows(*shop.db, "items", shop.page, **cols);
    // The count must be the full page in all three cases, also when each row has a queued edit.
    must(n.ok() && *n == kPage, "upsert_rows");
    must(shop.db->exec("ROLLBACK").ok(), "rollback");
  }
  report(state);
}

void BM_UpsertRows(benchmark::State& state) { upsert_page(state, Queued::None); }
void BM_UpsertRows_Queued1000OtherRows(benchmark::State& state) { upsert_page(state, Queued::OtherRows); }
void BM_UpsertRows_Queued1000SameRows(benchmark::State& state) { upsert_page(state, Queued::SameRows); }

void BM_PlainPreparedInsert(benchmark::State& state) {
  Shop shop(Queued::None);
  std::string sql = "INSERT INTO items (";
  for (int i = 0; i < 10; ++i) sql += std::string(i ? ", " : "") + kColumns[i];
  sql += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  for (auto _ : state) {
    must(shop.db->exec("BEGIN").ok(), "begin");
    // Prepared inside the loop, so each page pays for one prepare spread over its 1000 rows.
    auto st = shop.db->prepare(sql);
    must(st.ok(), "prepare");
    for (const auto& row : shop.page) {
      // SQLite numbers parameters from 1, hence i + 1: column 0, the id, goes to parameter 1.
      for (int i = 0; i < 10; ++i) must(st->bind_json(i + 1, row[kColumns[i]]).ok(), "bind");
      must(st->step().ok(), "step");
      // SQLite refuses new bindings on a statement that has been stepped and not reset. It also
      // leaves no statement running when the transaction is rolled back.
      must(st->reset().ok(), "reset");
    }
    must(shop.db->exec("ROLLBACK").ok(), "rollback");
  }
  report(state);
}

BENCHMARK(BM_PlainPreparedInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertRows_Queued1000OtherRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertRows_Queued1000SameRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
