#pragma once
// How the process's allocator holds on to freed memory.
//
// glibc gives each thread that allocates an arena of its own (up to eight per core) and
// keeps freed memory in it; a large reply built on one blocking thread and freed on
// another stays resident in that thread's arena, so the resident size climbs with every
// blocking thread a large reply passes through. Bounded: at most kArenas arenas, and
// blocks of kMapThreshold or more mapped on their own and unmapped when freed.
#include <cstddef>

namespace platform::memory {

inline constexpr int kArenas = 4;
inline constexpr std::size_t kMapThreshold = 1024 * 1024;

// Once at start-up, before the threads start.
void bound_allocator();

}  // namespace platform::memory
