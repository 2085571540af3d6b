#pragma once
// The hub's queue of watch events. Nothing reads it yet, so it keeps only the newest
// events: when full, the oldest one goes and the loss is counted.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "files/watch_event.h"

namespace zelk::files {

inline constexpr std::size_t kWatchQueueCapacity = 10000;

class WatchQueue {
 public:
  explicit WatchQueue(std::size_t capacity = kWatchQueueCapacity) : capacity_(capacity) {}

  void push(WatchEvent event);
  // The oldest event, waiting up to `timeout` for one.
  std::optional<WatchEvent> pop_for(std::chrono::milliseconds timeout);
  std::optional<WatchEvent> try_pop() { return pop_for(std::chrono::milliseconds(0)); }

  std::size_t size() const;
  // Events dropped because the queue was full.
  std::uint64_t dropped() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<WatchEvent> events_;
  std::uint64_t dropped_ = 0;
};

}  // namespace zelk::files
