#pragma once
// The state one media store shares with its commands, its background tasks and its
// downloads. Each mutable part has its own lock, named beside it.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "index.hpp"
#include "kavdron_media_core/sink.hpp"
#include "kavdron_media_core/types.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"
#include "platform/sqlite/pool.hpp"

namespace kavdron_media_core {

inline constexpr std::size_t kImagePermits = 6;
inline constexpr std::size_t kVideoPermits = 2;

// Counts of finished background passes, so a test can wait for one without sleeping.
struct Upkeep {
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t passes = 0;   // guarded by m
  std::uint64_t flushes = 0;  // guarded by m

  void note(std::uint64_t Upkeep::*counter);
  // From a thread that is not a runtime worker; false when `timeout` passed first.
  bool wait_for(std::uint64_t Upkeep::*counter, std::uint64_t at_least, std::chrono::milliseconds timeout);
};

struct Shared {
  Shared(std::filesystem::path root, UrlStyle url_style, std::shared_ptr<platform::sqlite::Pool> pool,
         std::shared_ptr<MediaSink> sink, platform::http::Options http, platform::rt::Clocks clocks,
         CacheLimits limits);

  const std::filesystem::path root;
  const UrlStyle url_style;
  const std::shared_ptr<platform::sqlite::Pool> pool;
  const std::shared_ptr<MediaSink> sink;
  const platform::http::Client client;
  const platform::rt::Clocks clocks;
  MediaIndex index;

  std::mutex in_flight_mu;
  std::unordered_set<std::string> in_flight;  // guarded by in_flight_mu: keys queued or downloading

  platform::rt::Semaphore image_permits{kImagePermits};
  platform::rt::Semaphore video_permits{kVideoPermits};

  // One eviction pass at a time, so two cannot pick and count the same rows.
  platform::rt::AsyncMutex cleanup_lock;
  // One limit update at a time, so the stored row and memory hold the same call's values.
  platform::rt::AsyncMutex limits_update_lock;

  Upkeep upkeep;

  CacheLimits limits() const;
  void set_limits(CacheLimits l);

  // Rebuilds the index from the cached and stale rows; a failure is logged and the old
  // entries stay.
  static platform::rt::Task<void> reload_index(std::shared_ptr<Shared> self);

  std::int64_t now_unix() const;

 private:
  mutable std::shared_mutex limits_mu_;
  CacheLimits limits_;  // guarded by limits_mu_
};

}  // namespace kavdron_media_core
