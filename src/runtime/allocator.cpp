#include "runtime/allocator.h"

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zelk::runtime {

namespace {
// Each thread's own cache serves most small requests without an arena's lock, so two are
// enough that the pool's workers, the terminals and the forwarder seldom wait on each other
// inside malloc; fewer arenas leave less freed memory scattered where a page cannot go back.
constexpr int kArenas = 2;

struct QuietReleases {
  std::mutex mutex;
  std::vector<std::function<void()>> releases;
};

// How many quiet-spell releases have run, for the threads that catch up with each.
std::atomic<std::uint64_t> quiet_releases_done{0};

// Never destroyed: a pool worker may go quiet while static destructors run at exit.
QuietReleases& quiet_releases() {
  static QuietReleases* releases = new QuietReleases;
  return *releases;
}
}  // namespace

void limit_allocator_arenas() {
  ::mallopt(M_ARENA_MAX, kArenas);
}

void release_free_memory() {
  std::vector<std::function<void()>> releases;
  {
    QuietReleases& registry = quiet_releases();
    std::lock_guard lock(registry.mutex);
    releases = registry.releases;
  }
  for (const auto& release : releases) release();
  ::malloc_trim(0);
  quiet_releases_done.fetch_add(1);
}

bool return_thread_cache_after_quiet_release(std::uint64_t& releases_seen) {
  const std::uint64_t done = quiet_releases_done.load();
  if (done == releases_seen) return false;
  releases_seen = done;
  // The cache has a bin per 16 bytes of block size up to 1 KiB, each holding up to seven
  // blocks, and serves a request from its bin before the arena: taking seven blocks of each
  // bin's size empties it. Freed on a short-lived thread, they go back to their arenas:
  // at once, or from that thread's own cache when it ends.
  constexpr std::size_t kBins = 64;
  constexpr std::size_t kBlocksPerBin = 7;
  std::array<void*, kBins * kBlocksPerBin> taken;
  std::size_t count = 0;
  for (std::size_t bin = 0; bin < kBins; ++bin) {
    for (std::size_t k = 0; k < kBlocksPerBin; ++k) taken[count++] = std::malloc(24 + 16 * bin);
  }
  const auto free_taken = [&taken] {
    for (void* block : taken) std::free(block);
  };
  try {
    std::thread(free_taken).join();
  } catch (const std::system_error&) {
    free_taken();  // no thread to be had: they go back to this thread's cache, as before
    return false;
  }
  ::malloc_trim(0);
  return true;
}

void on_quiet_release(std::function<void()> release) {
  QuietReleases& registry = quiet_releases();
  std::lock_guard lock(registry.mutex);
  registry.releases.push_back(std::move(release));
}

}  // namespace zelk::runtime
