/*
 * Shrinks the cache when a media type outgrows its limit, and writes collected access times to the
 * database. Two endless loops drive it: one sweeps old temp files once and then repeats run, the
 * other repeats flush_touches. A pass flushes first, then compares usage with the limits, evicts
 * and reloads the index. All of them work on the one Shared object, whose cleanup_lock keeps
 * evicting passes apart.
 */
#include "cleanup.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "cache_db.hpp"
#include "files.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_media_core::cleanup {

namespace rt = platform::rt;

namespace {
constexpr std::string_view kTarget = "kavdron_media_core::cleanup";
}

// Aiming below the limit leaves room, so the next download does not set off eviction again. A
// limit of 262144000 gives 183500800.
std::int64_t eviction_target(std::int64_t limit) {
  return static_cast<std::int64_t>(std::trunc(static_cast<double>(limit) * 0.7));
}

rt::Task<void> flush_touches(std::shared_ptr<Shared> s) {
  auto ids = s->index.take_touched();
  if (ids.empty()) co_return;
  auto written = co_await cache_db::rows::touch_accessed(s->pool, ids);
  if (!written) {
    platform::log::warn(kTarget, "kavdron-media: access flush failed: {}", written.error().display());
    // Ids from chunks that did get written go back too; writing them again merely sets a newer
    // time.
    for (auto id : ids) s->index.touch(id);
  }
}

rt::Task<std::int64_t> evict(std::shared_ptr<Shared> s, std::string media_type, std::int64_t bytes_to_free) {
  std::int64_t evicted = 0;
  while (bytes_to_free > 0) {
    auto batch = co_await cache_db::rows::eviction_candidates(s->pool, media_type, kEvictionBatch);
    if (!batch || batch->empty()) break;
    // A short batch means there are no more candidates, so no further query is needed.
    const bool full = static_cast<std::int64_t>(batch->size()) == kEvictionBatch;
    std::vector<std::int64_t> ids;
    for (auto& c : *batch) {
      // The file goes before its row: a stop in between leaves a row that still names the path,
      // not a file nothing refers to.
      co_await files::remove_file(c.local_path);
      ids.push_back(c.id);
      bytes_to_free -= c.size_bytes;
      // With 250 bytes to free and files of 100, three are removed and the rest of the batch
      // stays.
      if (bytes_to_free <= 0) break;
    }
    const auto n = static_cast<std::int64_t>(ids.size());
    // Going on after a failed delete would fetch the same rows again and count their sizes twice.
    if (auto d = co_await cache_db::rows::delete_ids(s->pool, std::move(ids)); !d) break;
    evicted += n;
    if (!full) break;
  }
  co_return evicted;
}

rt::Task<void> run(std::shared_ptr<Shared> s) {
  // Recent use must be in the database first, because eviction orders by the stored times.
  co_await flush_touches(s);
  auto pass = co_await s->cleanup_lock.lock();
  auto usage = co_await cache_db::bulk::get_usage(s->pool);
  if (!usage) {
    platform::log::warn(kTarget, "kavdron-media: usage read failed: {}", usage.error().display());
    co_return;
  }
  const CacheLimits limits = s->limits();
  std::int64_t total = 0;
  if (usage->image_size_bytes > limits.image_limit_bytes)
    total += co_await evict(s, "image", usage->image_size_bytes - eviction_target(limits.image_limit_bytes));
  if (usage->video_size_bytes > limits.video_limit_bytes)
    total += co_await evict(s, "video", usage->video_size_bytes - eviction_target(limits.video_limit_bytes));
  // Makes the in-memory index drop the rows just deleted.
  if (total > 0) co_await Shared::reload_index(s);
}

rt::Task<void> clean_temp_files(std::filesystem::path dir, std::shared_ptr<const rt::WallClock> wall) {
  auto now = wall->now();
  // Directory calls can block, so they run off the coroutine's thread.
  auto job = rt::blocking([dir = std::move(dir), now] {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const auto cutoff = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()) -
                        std::chrono::duration_cast<std::chrono::nanoseconds>(kTempMaxAge);
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) break;  // the end, or a read error: either way the sweep ends
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const auto path = dir / std::string(name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
      if (mtime < cutoff) ::unlink(path.c_str());  // a folder refuses unlink and stays
    }
    ::closedir(d);
  });
  co_await std::move(job);
}

namespace {
// Runs body at once and then every interval, at a fixed rate: a tick that fell due during a
// long run fires as soon as it ends.
rt::Task<void> every(std::shared_ptr<Shared> s, std::chrono::seconds interval,
                     rt::Task<void> (*body)(std::shared_ptr<Shared>), std::uint64_t Upkeep::*counter) {
  // Due times advance from here by whole intervals, so run time adds no drift.
  auto next = s->clocks.steady->now();
  for (;;) {
    co_await s->clocks.steady->sleep_until(next);
    co_await body(s);
    s->upkeep.note(counter);
    next += interval;
  }
}
}  // namespace

// The temp sweep runs once per start, before the first pass.
rt::Task<void> cleanup_loop(std::shared_ptr<Shared> s) {
  co_await clean_temp_files(s->root / "temp", s->clocks.wall);
  co_await every(s, kCleanupInterval, &run, &Upkeep::passes);
}

rt::Task<void> flush_loop(std::shared_ptr<Shared> s) { co_await every(s, kFlushInterval, &flush_touches, &Upkeep::flushes); }

}  // namespace kavdron_media_core::cleanup
