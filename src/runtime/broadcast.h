#pragma once
// Broadcast<T>: a ring of fixed capacity; every subscriber has its own cursor. A
// subscriber that falls more than `capacity` items behind is told how many it lost and
// continues with the oldest item still held. Senders never block.
//
// A Broadcast object is a sending handle: copies share one channel, and the channel closes
// when close() is called or the last handle is destroyed. Receivers then get what is
// still held, then Closed.
#include <algorithm>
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
    explicit State(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)), ring(capacity) {}
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<T>> ring;
    std::uint64_t next_seq = 0;  // sequence number of the next item sent
    std::size_t senders = 1;
    bool closed = false;
  };

 public:
  using Item = std::variant<T, Lagged, Closed>;

  class Receiver {
   public:
    // Blocks for the next item, a lag report, or the end of the channel.
    Item recv() {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return ready_locked(); });
      return take_locked();
    }

    // As recv, but answers nullopt when nothing arrived within `timeout`.
    template <typename Rep, typename Period>
    std::optional<Item> recv_for(std::chrono::duration<Rep, Period> timeout) {
      std::unique_lock lock(state_->mutex);
      if (!state_->changed.wait_for(lock, timeout, [&] { return ready_locked(); })) {
        return std::nullopt;
      }
      return take_locked();
    }

    // Answers at once: nullopt when nothing is waiting.
    std::optional<Item> try_recv() { return recv_for(std::chrono::seconds(0)); }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> state, std::uint64_t cursor)
        : state_(std::move(state)), cursor_(cursor) {}

    bool ready_locked() const { return state_->closed || cursor_ < state_->next_seq; }

    Item take_locked() {
      const std::uint64_t oldest =
          state_->next_seq > state_->capacity ? state_->next_seq - state_->capacity : 0;
      if (cursor_ < oldest) {
        Lagged lag{oldest - cursor_};
        cursor_ = oldest;
        return lag;
      }
      if (cursor_ < state_->next_seq) {
        Item item{std::in_place_index<0>, *state_->ring[cursor_ % state_->capacity]};
        ++cursor_;
        return item;
      }
      return Closed{};
    }

    std::shared_ptr<State> state_;
    std::uint64_t cursor_;
  };

  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  Broadcast(const Broadcast& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Broadcast(Broadcast&& other) noexcept = default;
  Broadcast& operator=(Broadcast other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Broadcast() {
    if (!state_) return;  // moved from
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->closed = true;
      state_->changed.notify_all();
    }
  }

  // Items sent after the channel closed are dropped. Sending with no subscriber is fine:
  // the item simply reaches nobody.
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
