// Parsing and decoding a sync page of 1000 rows, the largest document the
// program reads routinely.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/json/reader.hpp"

namespace {

// The two row images are optional, so an absent one stays distinct from an empty object.
struct Event {
  std::string event;
  std::string table;
  std::optional<nlohmann::json::object_t> row;
  std::optional<nlohmann::json::object_t> old_row;
  std::string lsn;
  std::string shop_id;
};

struct Page {
  std::vector<Event> events;
  bool has_more = false;
  std::int64_t next_after_id = 0;
};

}  // namespace

// The specialisation has to appear before Decode<Page>, whose event list needs it. It sits outside
// the unnamed namespace because it belongs to platform::json.
template <>
struct platform::json::Decode<Event> {
  static platform::Result<Event, std::string> read(const Value& v) {
    // The reader is given the full list of field names first. The calls below return nothing that
    // is checked here, so success or failure is known only from finish.
    RecordReader r(v, "Event", {"event", "table", "row", "old_row", "lsn", "shop_id"});
    Event e;
    r.required("event", e.event);
    r.defaulted("table", e.table);
    r.optional("row", e.row);
    r.optional("old_row", e.old_row);
    r.defaulted("lsn", e.lsn);
    r.defaulted("shop_id", e.shop_id);
    return r.finish(std::move(e));
  }
};

template <>
struct platform::json::Decode<Page> {
  static platform::Result<Page, std::string> read(const Value& v) {
    RecordReader r(v, "Page", {"events", "has_more", "next_after_id"});
    Page p;
    // The values set in Page stand in for fields that are missing: no events, no further page, and
    // id 0.
    r.defaulted("events", p.events);
    r.defaulted("has_more", p.has_more);
    r.defaulted("next_after_id", p.next_after_id);
    return r.finish(std::move(p));
  }
};

namespace {

// Builds the text by hand so that it is the same on every run. Row 255 gets lsn 0/100 (256 in
// hexadecimal), price 55.95 from 255 % 100, stock 765 and barcode 400000000255. The doubled braces
// are fmt's escape for a single one. old_row is left out, and the accented name puts multi-byte
// UTF-8 in every row.
std::string make_page(int rows) {
  std::string s = R"({"events":[)";
  for (int i = 0; i < rows; ++i) {
    if (i) s += ',';
    s += fmt::format(
        R"({{"event":"UPDATE","table":"products","lsn":"0/{:X}","shop_id":"shop-1","row":{{"id":"p-{}",)"
        R"("name":"Product {} — déjà vu","price":{}.95,"stock":{},"barcode":"400{:09}","active":true,)"
        R"("category_id":null,"updated_at":"2025-03-14T09:05:07.123Z","lat":-33.8688,"lng":151.2093}}}})",
        i + 1, i, i, i % 100, i * 3, i);
  }
  // The closing fields are fixed, so next_after_id is 1000 whatever the row count.
  s += R"(],"has_more":true,"next_after_id":1000})";
  return s;
}

void BM_ParsePage(benchmark::State& state) {
  const std::string text = make_page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Stops at the generic value tree; nothing is copied into Event or Page.
    auto v = platform::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePage)->Arg(1000);

void BM_DecodePage(benchmark::State& state) {
  const std::string text = make_page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Starts from text, so the time covers parsing as well as decoding. Comparing it with
    // BM_ParsePage shows roughly what the typed step adds.
    auto p = platform::json::from_str<Page>(text);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodePage)->Arg(1000);

// The general-purpose parser on the same text, for comparison.
void BM_NlohmannParsePage(benchmark::State& state) {
  const std::string text = make_page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  // All three page benchmarks divide by the same text, so their byte rates can be compared
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParsePage)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();

namespace {

// A request whose arguments hold many keys, converted to key-ordered form as the
// command-line driver does: the time must grow linearly with the key count.
void BM_OrderedConversionOfAWideObject(benchmark::State& state) {
  // The object is built once, outside the loop. Its keys are distinct and in numeric order, which
  // is not key order: k10 sorts before k2, so the conversion has real ordering to do.
  platform::json::Members members;
  for (std::int64_t i = 0; i < state.range(0); ++i) members.emplace_back(fmt::format("k{}", i), i);
  const platform::json::Value wide(std::move(members));
  for (auto _ : state) benchmark::DoNotOptimize(platform::json::to_nlohmann_ordered(wide));
  state.SetComplexityN(state.range(0));
}
// Runs at 1000, 10000, 100000 and 200000 keys, and Complexity() fits a growth curve to the times.
// Registration happens during static initialisation, so standing after BENCHMARK_MAIN does no
// harm.
BENCHMARK(BM_OrderedConversionOfAWideObject)->RangeMultiplier(10)->Range(1000, 200000)->Complexity();

}  // namespace
