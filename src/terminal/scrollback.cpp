#include "terminal/scrollback.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zelk::terminal {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

Scrollback::Scrollback(std::size_t limit, std::string_view seed, bool seed_truncated)
    : limit_(std::max<std::size_t>(limit, 1)),
      // Left uninitialised on purpose: an idle session touches only the pages it fills.
      ring_(std::make_unique_for_overwrite<char[]>(limit_)) {
  const bool cut = seed.size() > limit_;
  if (cut) seed = seed.substr(seed.size() - limit_);
  if (!seed.empty()) std::memcpy(ring_.get(), seed.data(), seed.size());
  held_ = seed.size();
  end_offset_ = held_ + ((cut || seed_truncated) ? 1 : 0);
}

void Scrollback::append(std::string_view chunk) {
  const std::size_t n = chunk.size();
  if (n == 0) return;
  end_offset_ = saturating_add(end_offset_, n);
  if (n >= limit_) {
    std::memcpy(ring_.get(), chunk.data() + (n - limit_), limit_);
    head_ = 0;
    held_ = limit_;
    return;
  }
  if (held_ + n > limit_) {
    const std::size_t drop = held_ + n - limit_;
    head_ = (head_ + drop) % limit_;
    held_ -= drop;
  }
  std::size_t tail = (head_ + held_) % limit_;
  const std::size_t first = std::min(n, limit_ - tail);
  std::memcpy(ring_.get() + tail, chunk.data(), first);
  std::memcpy(ring_.get(), chunk.data() + first, n - first);
  held_ += n;
}

void Scrollback::copy_out(std::size_t from, std::size_t count, char* out) const {
  std::size_t at = (head_ + from) % limit_;
  const std::size_t first = std::min(count, limit_ - at);
  std::memcpy(out, ring_.get() + at, first);
  std::memcpy(out + first, ring_.get(), count - first);
}

ScrollbackChunk Scrollback::read_from(std::uint64_t requested, std::uint64_t budget) const {
  const std::uint64_t start = start_offset();
  const std::uint64_t first = std::min(std::max(requested, start), end_offset_);
  const std::uint64_t count = std::min(budget, end_offset_ - first);
  ScrollbackChunk chunk;
  chunk.data.resize(count);
  copy_out(static_cast<std::size_t>(first - start), static_cast<std::size_t>(count),
           chunk.data.data());
  chunk.offset = first;
  chunk.next_offset = saturating_add(first, count);
  chunk.truncated = requested < start;
  return chunk;
}

ScrollbackChunk Scrollback::read_range(std::optional<std::uint64_t> start,
                                       std::optional<std::uint64_t> max_bytes) const {
  const std::uint64_t budget = std::min(max_bytes.value_or(kMaxScrollbackRead), kMaxScrollbackRead);
  return read_from(start.value_or(start_offset()), budget);
}

ScrollbackChunk Scrollback::read_tail(std::uint64_t max_bytes) const {
  const std::uint64_t take = std::min<std::uint64_t>({max_bytes, kMaxScrollbackRead, held_});
  return read_from(end_offset_ - take, take);
}

}  // namespace zelk::terminal
