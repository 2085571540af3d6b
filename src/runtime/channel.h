#pragma once
// Channel<T>: many senders, one receiver; unbounded, or bounded (send blocks while full).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zelk::runtime {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}  // 0: unbounded

  // Answers false when the channel is closed (the value is dropped).
  bool send(T value) {
    std::unique_lock lock(mutex_);
    if (!wait_for_room(lock)) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Sends every value in order, waiting for room as often as needed: one lock and one wake
  // per stretch that fits rather than per value. Answers false when the channel closes
  // first (the values not yet sent are dropped). Leaves `values` empty.
  bool send_all(std::vector<T>& values) {
    std::unique_lock lock(mutex_);
    bool sent = true;
    for (std::size_t i = 0; i < values.size();) {
      if (!wait_for_room(lock)) {
        sent = false;
        break;
      }
      const std::size_t room = capacity_ == 0 ? values.size() - i : capacity_ - queue_.size();
      for (const std::size_t end = std::min(values.size(), i + room); i < end; ++i) {
        queue_.push_back(std::move(values[i]));
      }
      not_empty_.notify_one();
    }
    values.clear();
    return sent;
  }

  // Answers false when full or closed.
  bool try_send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_ || (capacity_ != 0 && queue_.size() >= capacity_)) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Blocks until a value arrives; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // Blocks until a value arrives, then moves up to `max` queued values onto `out`. Answers
  // how many; 0 once the channel is closed and drained.
  std::size_t recv_some(std::vector<T>& out, std::size_t max) {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    const std::size_t n = std::min(max, queue_.size());
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    if (n > 0 && waiting_senders_ > 0) not_full_.notify_all();
    return n;
  }

  // As recv, but gives up after `timeout`: nullopt then means either nothing arrived or
  // the channel is closed and drained (closed() tells which).
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // Answers at once: nullopt when nothing is queued.
  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Wakes every waiter; queued values can still be received.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  // Whether a sender is waiting for room: what tests watch to see back-pressure take hold.
  bool sender_waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_senders_ > 0;
  }

 private:
  // Answers false when the channel is closed.
  bool wait_for_room(std::unique_lock<std::mutex>& lock) {
    const auto has_room = [&] { return closed_ || capacity_ == 0 || queue_.size() < capacity_; };
    if (!has_room()) {
      ++waiting_senders_;
      not_full_.wait(lock, has_room);
      --waiting_senders_;
    }
    return !closed_;
  }

  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> queue_;
  std::size_t waiting_senders_ = 0;
  bool closed_ = false;
};

}  // namespace zelk::runtime
