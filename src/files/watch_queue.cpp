/*
 * A bounded queue under one mutex: push never waits for room, while pop_for sleeps until an event
 * or the timeout.
 */
#include "files/watch_queue.h"

namespace zelk::files {

void WatchQueue::push(WatchEvent event) {
  std::lock_guard lock(mutex_);
  // Without this case, a zero capacity would reach pop_front on an empty deque, which is
  // undefined.
  if (capacity_ == 0) {
    ++dropped_;
    return;
  }
  if (events_.size() >= capacity_) {
    events_.pop_front();
    ++dropped_;
  }
  events_.push_back(std::move(event));
  arrived_.notify_one();
}

std::optional<WatchEvent> WatchQueue::pop_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a zero timeout still yields a waiting event.
  if (!arrived_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
  WatchEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::size_t WatchQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::uint64_t WatchQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace zelk::files
