#include "terminal/chunk_pool.h"

#include <mutex>
#include <vector>

namespace zelk::terminal {
namespace {

// Spares kept at most: a flood hands one back for each it takes (the event ring lets go of
// its oldest chunk with each new one), so a few cover every terminal flooding at once.
constexpr std::size_t kMaxSpares = 16;
// Smaller storage is not worth keeping: a chunk is read into whole.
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

void give_back(std::string* chunk) {
  return_chunk_storage(std::unique_ptr<std::string>(chunk));
}

}  // namespace

void return_chunk_storage(std::unique_ptr<std::string> chunk) {
  if (!chunk || chunk->capacity() < kMinSpareCapacity) return;
  chunk->clear();
  Spares& pool = spares();
  std::lock_guard lock(pool.mutex);
  if (pool.storage.size() < kMaxSpares) pool.storage.push_back(std::move(chunk));
}

std::unique_ptr<std::string> take_chunk_storage(std::size_t capacity) {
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

std::shared_ptr<const std::string> share_chunk(std::unique_ptr<std::string> chunk) {
  // The deleter is handed the pointer as it was given: not const.
  return std::shared_ptr<const std::string>(chunk.release(), &give_back);
}

}  // namespace zelk::terminal
