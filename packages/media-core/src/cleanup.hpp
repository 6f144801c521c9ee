#pragma once
// Keeping the cache within its limits and its access times current.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"
#include "shared.hpp"

namespace kavdron_media_core::cleanup {

inline constexpr std::chrono::seconds kCleanupInterval{1800};
inline constexpr std::chrono::seconds kFlushInterval{60};
inline constexpr std::chrono::seconds kTempMaxAge{600};
inline constexpr std::int64_t kEvictionBatch = 100;

// limit × 0.7, truncated toward zero.
std::int64_t eviction_target(std::int64_t limit);

// Writes the touched ids' access times; on a failure every id goes back for the next flush.
platform::rt::Task<void> flush_touches(std::shared_ptr<Shared> s);
// A flush, then eviction of each type over its limit; one pass at a time.
platform::rt::Task<void> run(std::shared_ptr<Shared> s);
// Deletes least recently used unpinned cached rows of the type and their files until
// `bytes_to_free` is reached; answers the rows deleted.
platform::rt::Task<std::int64_t> evict(std::shared_ptr<Shared> s, std::string media_type, std::int64_t bytes_to_free);
// Removes files in `dir` last modified more than 600 s before `wall` says it is now.
platform::rt::Task<void> clean_temp_files(std::filesystem::path dir, std::shared_ptr<const platform::rt::WallClock> wall);

// The two background tasks of a started store.
platform::rt::Task<void> cleanup_loop(std::shared_ptr<Shared> s);
platform::rt::Task<void> flush_loop(std::shared_ptr<Shared> s);

}  // namespace kavdron_media_core::cleanup
