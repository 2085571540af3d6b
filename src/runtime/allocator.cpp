#include "runtime/allocator.h"

#include <malloc.h>

#include <mutex>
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
}

void on_quiet_release(std::function<void()> release) {
  QuietReleases& registry = quiet_releases();
  std::lock_guard lock(registry.mutex);
  registry.releases.push_back(std::move(release));
}

}  // namespace zelk::runtime
