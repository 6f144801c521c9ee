/*
 * Routes the program's global operator new and delete through malloc and free and keeps
 * process-wide atomic totals of them. An allocation raises the live total, then the peak if that
 * is exceeded; a release lowers only the live total.
 */
#include "bench/support/heap_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kavdron_bench::heap {
namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_allocations{0};
// Every block carries its size in front, so delete can count it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Counts the n bytes asked for, without the header. The header is as long as the strictest
// fundamental alignment, so the pointer returned past it stays aligned.
void* counted_alloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t now = g_live.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop stops once this total is stored or another thread
  // has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p + kHeader;
}

void counted_free(void* q) noexcept {
  if (q == nullptr) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(p));
  std::free(p);
}

}  // namespace

std::size_t live() { return g_live.load(); }
std::size_t peak() { return g_peak.load(); }
std::size_t allocations() { return g_allocations.load(); }
void restart_peak() { g_peak.store(g_live.load()); }

}  // namespace kavdron_bench::heap

void* operator new(std::size_t n) { return kavdron_bench::heap::counted_alloc(n); }
void* operator new[](std::size_t n) { return kavdron_bench::heap::counted_alloc(n); }
void operator delete(void* p) noexcept { kavdron_bench::heap::counted_free(p); }
void operator delete[](void* p) noexcept { kavdron_bench::heap::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { kavdron_bench::heap::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { kavdron_bench::heap::counted_free(p); }
