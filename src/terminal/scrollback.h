#pragma once
// The captured output of one session: its newest bytes addressed by absolute offsets in the
// session's output stream.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::terminal {

inline constexpr std::size_t kDefaultScrollbackLimit = 1024 * 1024;
// Reads answer at most this much; callers page with next_offset.
inline constexpr std::uint64_t kMaxScrollbackRead = 262144;

struct ScrollbackChunk {
  std::string data;
  std::uint64_t offset = 0;       // absolute offset of data's first byte
  std::uint64_t next_offset = 0;  // offset + data size, saturating
  bool truncated = false;         // bytes between the requested offset and offset were dropped
};

class Scrollback {
 public:
  // Reserves `limit` bytes (0 counts as 1) and keeps the last bytes of `seed` that fit.
  // A seed cut short here, or marked truncated, starts at offset 1, so that a later read
  // from offset 0 reports the loss.
  explicit Scrollback(std::size_t limit, std::string_view seed = {}, bool seed_truncated = false);

  // Keeps the newest `limit` bytes; a chunk larger than the limit keeps its tail.
  void append(std::string_view chunk);
  // The same for a chunk that is shared and never changes: it is held as it is and copied
  // in only if it is still kept once many newer chunks have come. Under a flood most output
  // has passed out of the limit before that, and is never copied at all.
  void append(std::shared_ptr<const std::string> chunk);

  // From `start` (none: the oldest kept byte), at most `max_bytes` capped at 256 KiB.
  ScrollbackChunk read_range(std::optional<std::uint64_t> start,
                             std::optional<std::uint64_t> max_bytes) const;
  // The newest bytes, at most `max_bytes` capped at 256 KiB; never truncated.
  ScrollbackChunk read_tail(std::uint64_t max_bytes) const;

  std::uint64_t start_offset() const { return end_offset_ - held(); }
  std::uint64_t end_offset() const { return end_offset_; }
  std::size_t held() const { return ring_held_ + shared_held_; }
  std::size_t limit() const { return limit_; }

 private:
  ScrollbackChunk read_from(std::uint64_t requested, std::uint64_t budget) const;
  void copy_out(std::size_t from, std::size_t count, char* out) const;
  void copy_out_of_ring(std::size_t from, std::size_t count, char* out) const;
  void ring_append(std::string_view bytes);
  void copy_oldest_shared_in();
  void drop_over_limit();

  std::size_t limit_;
  // The older bytes kept, then the newer ones still held in shared chunks.
  std::unique_ptr<char[]> ring_;  // reserved in full; pages fill as output arrives
  std::size_t head_ = 0;          // ring index of the oldest byte
  std::size_t ring_held_ = 0;
  std::deque<std::shared_ptr<const std::string>> shared_;
  std::size_t shared_skip_ = 0;  // bytes at the start of the oldest shared chunk not kept
  std::size_t shared_held_ = 0;
  std::uint64_t end_offset_ = 0;
};

}  // namespace zelk::terminal
