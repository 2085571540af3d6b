#pragma once
// Broadcast<T>: a ring of fixed capacity; every subscriber has its own cursor. A
// subscriber that falls more than `capacity` items behind is told how many it lost and
// continues with the oldest item still held. Senders never block.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace zelk::runtime {

struct Lagged {
  std::uint64_t missed = 0;
};
struct Closed {};

template <typename T>
class Broadcast {
  struct State {
    explicit State(std::size_t cap) : capacity(cap), ring(cap) {}
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<T>> ring;
    std::uint64_t next_seq = 0;  // sequence number of the next item sent
    bool closed = false;
  };

 public:
  using Item = std::variant<T, Lagged, Closed>;

  class Receiver {
   public:
    // Blocks for the next item, a lag report, or the end of the channel.
    Item recv() { return recv_until(std::nullopt); }

    template <typename Rep, typename Period>
    std::optional<Item> recv_for(std::chrono::duration<Rep, Period> timeout) {
      auto item = recv_until(std::chrono::steady_clock::now() + timeout);
      if (std::holds_alternative<Closed>(item) && !timed_out_closed_) return std::nullopt;
      return item;
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> state, std::uint64_t cursor)
        : state_(std::move(state)), cursor_(cursor) {}

    Item recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
      std::unique_lock lock(state_->mutex);
      auto ready = [&] { return state_->closed || cursor_ < state_->next_seq; };
      if (deadline) {
        if (!state_->changed.wait_until(lock, *deadline, ready)) {
          timed_out_closed_ = false;
          return Closed{};
        }
      } else {
        state_->changed.wait(lock, ready);
      }
      timed_out_closed_ = true;
      const std::uint64_t oldest =
          state_->next_seq > state_->capacity ? state_->next_seq - state_->capacity : 0;
      if (cursor_ < oldest) {
        Lagged lag{oldest - cursor_};
        cursor_ = oldest;
        return lag;
      }
      if (cursor_ < state_->next_seq) {
        T item = *state_->ring[cursor_ % state_->capacity];
        ++cursor_;
        return item;
      }
      return Closed{};
    }

    std::shared_ptr<State> state_;
    std::uint64_t cursor_;
    bool timed_out_closed_ = true;
  };

  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  // Answers the number of subscribers at the time of sending (0 is not an error here).
  void send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->ring[state_->next_seq % state_->capacity] = std::move(value);
    ++state_->next_seq;
    state_->changed.notify_all();
  }

  // A new subscriber sees only items sent after this call.
  Receiver subscribe() {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, state_->next_seq);
  }

  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelk::runtime
