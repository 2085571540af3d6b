#include "tools/packed_records.h"

#include <algorithm>

namespace zelk::tools {
namespace {

// Most records are a few KiB at most; a record larger than a block gets a block of its own.
constexpr std::size_t kBlockBytes = 64 * 1024;

std::size_t aligned(std::size_t at) {
  return (at + 7) & ~std::size_t{7};
}

}  // namespace

char* PackedRecords::append(std::size_t size) {
  if (!blocks_.empty()) {
    Block& newest = blocks_.back();
    const std::size_t at = aligned(newest.used);
    if (at + size <= newest.capacity) {
      newest.used = at + size;
      ++newest.records;
      records_.push_back(newest.bytes.get() + at);
      return newest.bytes.get() + at;
    }
  }
  const std::size_t capacity = std::max(kBlockBytes, size);
  Block& fresh = blocks_.emplace_back();
  fresh.bytes = std::make_unique_for_overwrite<char[]>(capacity);
  fresh.capacity = capacity;
  fresh.used = size;
  fresh.records = 1;
  records_.push_back(fresh.bytes.get());
  return fresh.bytes.get();
}

void PackedRecords::drop_oldest() {
  records_.pop_front();
  if (--blocks_.front().records == 0) blocks_.pop_front();
}

std::size_t PackedRecords::bytes_held() const {
  std::size_t total = 0;
  for (const Block& block : blocks_) total += block.capacity;
  return total;
}

}  // namespace zelk::tools
