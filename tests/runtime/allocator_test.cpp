#include "runtime/allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace zelk::runtime {
namespace {

// The sanitizers' allocator stands in for the C library's: it keeps no such thread caches, and
// under ThreadSanitizer mallinfo2 answers 0.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kThreadCaches = false;
#else
constexpr bool kThreadCaches = true;
#endif

// Bytes the allocator counts as in use; blocks held in a thread's cache count as in use.
std::size_t in_use() {
  return ::mallinfo2().uordblks;
}

// Frees seven blocks of each of a few sizes on this thread, which fills their bins of its
// cache. Answers the bytes the cache now holds for them at least.
std::size_t fill_cache() {
  constexpr std::array<std::size_t, 4> kSizes = {100, 200, 400, 800};
  std::size_t held = 0;
  for (std::size_t size : kSizes) {
    std::array<void*, 7> blocks;
    for (auto& block : blocks) block = std::malloc(size);
    for (void* block : blocks) std::free(block);
    held += blocks.size() * size;
  }
  return held;
}

TEST(Allocator, ALongLivedThreadHandsItsCacheBackOnceAfterEachQuietRelease) {
  std::thread([] {
    std::uint64_t releases_seen = 0;
    // A first round, so that what starting a thread keeps for the next one is in place.
    release_free_memory();
    EXPECT_TRUE(return_thread_cache_after_quiet_release(releases_seen));

    release_free_memory();
    const std::size_t cached = fill_cache();
    std::size_t before = in_use();
    EXPECT_TRUE(return_thread_cache_after_quiet_release(releases_seen));
    if (kThreadCaches) {
      EXPECT_LE(in_use() + cached, before) << "the cache went back";
    }

    // No release since: the cache is this thread's to use again.
    fill_cache();
    before = in_use();
    EXPECT_FALSE(return_thread_cache_after_quiet_release(releases_seen));
    if (kThreadCaches) {
      EXPECT_EQ(in_use(), before);
    }

    release_free_memory();
    EXPECT_TRUE(return_thread_cache_after_quiet_release(releases_seen));
    if (kThreadCaches) {
      EXPECT_LE(in_use() + cached, before) << "and again after the next one";
    }
  }).join();
}

}  // namespace
}  // namespace zelk::runtime
