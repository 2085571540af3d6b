#include "runtime/allocator.h"

#include <malloc.h>

namespace zelk::runtime {

namespace {
// Enough that the pool's workers, the terminals and the forwarder seldom wait on each other
// inside malloc; few enough that freed memory is found again instead of piling up per arena.
constexpr int kArenas = 4;
}  // namespace

void limit_allocator_arenas() { ::mallopt(M_ARENA_MAX, kArenas); }

void release_free_memory() { ::malloc_trim(0); }

}  // namespace zelk::runtime
