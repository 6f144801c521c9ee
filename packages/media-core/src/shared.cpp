/*
 * Holds the state that the cache's coroutines share: the limits behind a reader-writer lock, the
 * wall clock in whole seconds and the refill of the index from the database. Upkeep counts events,
 * so that a thread can block until a counter has reached a given number.
 */
#include "shared.hpp"

#include "cache_db.hpp"
#include "platform/log/log.hpp"

namespace kavdron_media_core {

namespace {
constexpr std::string_view kTarget = "kavdron_media_core::store";
}

void Upkeep::note(std::uint64_t Upkeep::*counter) {
  std::lock_guard lock(m);
  ++(this->*counter);
  // Waiters may watch different counters, so all of them are woken to test their own.
  cv.notify_all();
}

bool Upkeep::wait_for(std::uint64_t Upkeep::*counter, std::uint64_t at_least, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m);
  // The counter is tested before the first wait, so events noted earlier count too. The answer is
  // false when the timeout passes with the number not reached.
  return cv.wait_for(lock, timeout, [&] { return this->*counter >= at_least; });
}

Shared::Shared(std::filesystem::path root_, UrlStyle url_style_, std::shared_ptr<platform::sqlite::Pool> pool_,
               std::shared_ptr<MediaSink> sink_, platform::http::Options http, platform::rt::Clocks clocks_,
               CacheLimits limits)
    : root(std::move(root_)),
      url_style(std::move(url_style_)),
      pool(std::move(pool_)),
      sink(std::move(sink_)),
      client(std::move(http)),
      clocks(std::move(clocks_)),
      limits_(limits) {}

CacheLimits Shared::limits() const {
  std::shared_lock lock(limits_mu_);
  return limits_;
}

void Shared::set_limits(CacheLimits l) {
  std::unique_lock lock(limits_mu_);
  limits_ = l;
}

std::int64_t Shared::now_unix() const {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clocks.wall->now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 and not a negative time.
  return secs < 0 ? 0 : secs;
}

platform::rt::Task<void> Shared::reload_index(std::shared_ptr<Shared> self) {
  // self is held by value, which keeps the object alive while the query is awaited.
  auto rows = co_await cache_db::rows::index_rows(self->pool);
  // When the query fails, the index keeps its present content.
  if (!rows) {
    platform::log::warn(kTarget, "kavdron-media: index reload failed: {}", rows.error().display());
    co_return;
  }
  self->index.replace_all(std::move(rows).value());
}

}  // namespace kavdron_media_core
