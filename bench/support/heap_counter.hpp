#pragma once
// Counts the bytes held and the blocks taken through operator new, for benchmarks that report peak heap use.
// Linking this library replaces the global operator new and delete of the program.
#include <cstddef>

namespace kavdron_bench::heap {

std::size_t live();  // bytes held now
std::size_t peak();  // the most held since the last restart_peak()
std::size_t allocations();  // blocks taken since the program started
void restart_peak();  // the peak starts again from what is held now

// Peak heap held by one call of f, above what was held before it.
template <class F>
std::size_t peak_during(F&& f) {
  const std::size_t base = live();
  restart_peak();
  f();
  return peak() - base;
}

}  // namespace kavdron_bench::heap
