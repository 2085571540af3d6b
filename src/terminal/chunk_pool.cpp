#include "terminal/chunk_pool.h"

#include <mutex>
#include <vector>

namespace zelk::terminal {
namespace {

// Spares kept at most (1 MiB). Under a flood storage comes back about as fast as it is
// taken: one chunk as each new one pushes the oldest out of the scrollback, a merged
// event's worth when the event forwarder lets go of one.
constexpr std::size_t kMaxSpares = 32;
// Storage asked for with less room than this is freed rather than kept: the spares are
// for large chunks, and a small one taken from them would only be grown again.
constexpr std::size_t kMinSpareCapacity = 16 * 1024;

struct Spares {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::string>> storage;
};

// Never destroyed: chunks still held while static destructors run at exit hand back here.
Spares& spares() {
  static Spares* pool = new Spares;
  return *pool;
}

void give_back(std::string* storage) {
  std::unique_ptr<std::string> chunk(storage);
  if (chunk->capacity() < kMinSpareCapacity) return;
  chunk->clear();
  Spares& pool = spares();
  std::lock_guard lock(pool.mutex);
  if (pool.storage.size() < kMaxSpares) pool.storage.push_back(std::move(chunk));
}

// An empty string with room for at least `capacity` bytes: a spare one when there is one.
std::unique_ptr<std::string> take_storage(std::size_t capacity) {
  std::unique_ptr<std::string> chunk;
  {
    Spares& pool = spares();
    std::lock_guard lock(pool.mutex);
    if (!pool.storage.empty()) {
      chunk = std::move(pool.storage.back());
      pool.storage.pop_back();
    }
  }
  if (!chunk) chunk = std::make_unique<std::string>();
  chunk->reserve(capacity);
  return chunk;
}

}  // namespace

void release_spare_chunks() {
  std::vector<std::unique_ptr<std::string>> storage;
  {
    Spares& pool = spares();
    std::lock_guard lock(pool.mutex);
    storage.swap(pool.storage);
  }
}

std::shared_ptr<const std::string> share_pooled_copy(std::string_view bytes, std::size_t capacity) {
  auto chunk = take_storage(capacity);
  chunk->assign(bytes);
  // The deleter is handed the pointer as it was given: not const.
  return std::shared_ptr<const std::string>(chunk.release(), &give_back);
}

}  // namespace zelk::terminal
