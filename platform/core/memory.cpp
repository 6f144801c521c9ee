#include "platform/core/memory.hpp"

#include <malloc.h>

namespace platform::memory {

void bound_allocator() {
  (void)mallopt(M_ARENA_MAX, kArenas);
  // A fixed threshold also stops glibc from raising it after the first large block is
  // freed, which is what would send later large replies into the arenas.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold));
}

}  // namespace platform::memory
