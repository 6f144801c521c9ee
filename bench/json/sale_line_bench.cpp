// Parsing one sale's request line as the page sends it: SQL texts, keys and short strings,
// the string scan's everyday load.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/sync-host/sale.hpp"
#include "platform/json/value.hpp"

namespace {

std::string sale_line() {
  const nlohmann::json request = {
      {"id", 42}, {"cmd", "execute_local_transaction"}, {"args", {{"ops", kavdron_bench::sale::ops_json(42)}}}};
  return request.dump();
}

void BM_ParseSaleLine(benchmark::State& state) {
  const std::string text = sale_line();
  for (auto _ : state) {
    auto v = platform::json::parse(text);
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["line_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseSaleLine);

}  // namespace

BENCHMARK_MAIN();
