/*
 * Keeps the newest bytes of an output stream in a ring followed by a queue of shared chunks, the
 * ring holding the older part. Bytes leave the queue from its front, either dropped past the limit
 * or copied into the ring. The held counts change with each such step, so that end_offset_ minus
 * held() stays the absolute offset of the oldest kept byte, from which reads find their place.
 * Nothing here locks, so callers must serialise access.
 */
#include "terminal/scrollback.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zelk::terminal {
namespace {

// The comparison is made against max - b because a + b itself could wrap round to a small offset.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Shared chunks held at most: past this the oldest is copied into the ring, so that a
// stream of tiny chunks (keystrokes' echoes) costs no more than a copy each.
constexpr std::size_t kMaxSharedChunks = 256;

}  // namespace

// limit_ is declared before ring_, so it is set before the ring is sized from it. Being at least
// 1, it also keeps every "% limit_" below defined.
Scrollback::Scrollback(std::size_t limit, std::string_view seed, bool seed_truncated)
    : limit_(std::max<std::size_t>(limit, 1)),
      // Left uninitialised on purpose: an idle session touches only the pages it fills.
      ring_(std::make_unique_for_overwrite<char[]>(limit_)) {
  const bool cut = seed.size() > limit_;
  if (cut) seed = seed.substr(seed.size() - limit_);
  if (!seed.empty()) std::memcpy(ring_.get(), seed.data(), seed.size());
  ring_held_ = seed.size();
  // With limit 4 and seed "abcdef", "cdef" is kept and the end is 5, so the start is 5 - 4 = 1.
  end_offset_ = ring_held_ + ((cut || seed_truncated) ? 1 : 0);
}

void Scrollback::append(std::string_view chunk) {
  if (chunk.empty()) return;
  // The ring's bytes come before the shared ones: those go in first.
  while (!shared_.empty()) copy_oldest_shared_in();
  end_offset_ = saturating_add(end_offset_, chunk.size());
  ring_append(chunk);
}

void Scrollback::append(std::shared_ptr<const std::string> chunk) {
  if (!chunk || chunk->empty()) return;
  end_offset_ = saturating_add(end_offset_, chunk->size());
  shared_held_ += chunk->size();
  shared_.push_back(std::move(chunk));
  // Dropping comes before copying in: once held() is within the limit, the copied chunk fits in
  // the ring and pushes nothing out. One copy is enough, as each call adds one chunk.
  drop_over_limit();
  if (shared_.size() > kMaxSharedChunks) copy_oldest_shared_in();
}

// Bytes past the limit go, the oldest first: the ring's, then the shared chunks'.
void Scrollback::drop_over_limit() {
  // With limit 10, 2 bytes in the ring and chunks of 5 and 6, 3 are over: the ring loses its 2 and
  // shared_skip_ becomes 1, leaving 4 + 6.
  std::size_t over = held() > limit_ ? held() - limit_ : 0;
  const std::size_t from_ring = std::min(over, ring_held_);
  head_ = (head_ + from_ring) % limit_;
  ring_held_ -= from_ring;
  over -= from_ring;
  while (over > 0) {
    const std::size_t kept_of_oldest = shared_.front()->size() - shared_skip_;
    if (over < kept_of_oldest) {
      shared_skip_ += over;
      shared_held_ -= over;
      return;
    }
    // A chunk used up exactly is popped too, so shared_skip_ stays below the front chunk's size.
    over -= kept_of_oldest;
    shared_held_ -= kept_of_oldest;
    shared_.pop_front();
    shared_skip_ = 0;
  }
}

// Moves bytes from one count to the other, so held() and the offsets stay the same. The view
// points into the front chunk, which must therefore not be popped before the copy.
void Scrollback::copy_oldest_shared_in() {
  const std::string_view kept = std::string_view(*shared_.front()).substr(shared_skip_);
  ring_append(kept);
  shared_held_ -= kept.size();
  shared_.pop_front();
  shared_skip_ = 0;
}

void Scrollback::ring_append(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return;
  // Such a chunk replaces the whole ring, so only its tail is copied and the ring starts again at
  // index 0.
  if (n >= limit_) {
    std::memcpy(ring_.get(), bytes.data() + (n - limit_), limit_);
    head_ = 0;
    ring_held_ = limit_;
    return;
  }
  if (ring_held_ + n > limit_) {
    const std::size_t drop = ring_held_ + n - limit_;
    head_ = (head_ + drop) % limit_;
    ring_held_ -= drop;
  }
  std::size_t tail = (head_ + ring_held_) % limit_;
  // The copy may wrap: with limit 8, head 6, 1 byte held and 4 new ones, the tail is 7, so 1 byte
  // goes to index 7 and 3 to index 0.
  const std::size_t first = std::min(n, limit_ - tail);
  std::memcpy(ring_.get() + tail, bytes.data(), first);
  std::memcpy(ring_.get(), bytes.data() + first, n - first);
  ring_held_ += n;
}

// `from` counts from the oldest kept byte, and from + count must not pass held(); read_from clamps
// both.
void Scrollback::copy_out(std::size_t from, std::size_t count, char* out) const {
  if (from < ring_held_) {
    const std::size_t take = std::min(count, ring_held_ - from);
    copy_out_of_ring(from, take, out);
    out += take;
    count -= take;
    from = 0;
  } else {
    from -= ring_held_;
  }
  // The dropped start of the oldest chunk still lies in its storage, so it is skipped as well.
  std::size_t skip = shared_skip_ + from;
  for (const auto& chunk : shared_) {
    if (count == 0) return;
    if (skip >= chunk->size()) {
      skip -= chunk->size();
      continue;
    }
    const std::size_t take = std::min(count, chunk->size() - skip);
    std::memcpy(out, chunk->data() + skip, take);
    out += take;
    count -= take;
    skip = 0;
  }
}

void Scrollback::copy_out_of_ring(std::size_t from, std::size_t count, char* out) const {
  std::size_t at = (head_ + from) % limit_;
  const std::size_t first = std::min(count, limit_ - at);
  std::memcpy(out, ring_.get() + at, first);
  std::memcpy(out + first, ring_.get(), count - first);
}

ScrollbackChunk Scrollback::read_from(std::uint64_t requested, std::uint64_t budget) const {
  const std::uint64_t start = start_offset();
  // With bytes 100 to 150 kept, a request for 40 starts at 100 and is truncated; one for 200 gives
  // an empty chunk at 150, which is not.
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
  const std::uint64_t take = std::min<std::uint64_t>({max_bytes, kMaxScrollbackRead, held()});
  // `take` is at most held(), so the requested offset is never before the start and the answer is
  // not marked truncated.
  return read_from(end_offset_ - take, take);
}

}  // namespace zelk::terminal
