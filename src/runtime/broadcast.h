#pragma once
// Broadcast<T>: a ring of fixed capacity; every subscriber has its own cursor. A
// subscriber that falls more than `capacity` items behind is told how many it lost and
// continues half a ring behind the newest item, so that the next send does not overrun it
// again at once. Senders never block.
//
// Items the channel was told to keep (its `keep` rule) are never lost: a subscriber that
// lagged past one still gets it, after the lag report and in order. They are held apart
// from the ring until every subscriber has passed them, so they cost memory only while
// someone is behind. A kept-only subscriber sees nothing but those items and never lags.
//
// A Broadcast object is a sending handle: copies share one channel, and the channel closes
// when close() is called or the last handle is destroyed. Receivers then get what is
// still held, then Closed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace zelk::runtime {

struct Lagged {
  std::uint64_t missed = 0;
};
struct Closed {};

template <typename T>
class Broadcast {
 public:
  // Answers true for an item no subscriber may lose.
  using Keep = bool (*)(const T&);

 private:
  struct Kept {
    std::uint64_t seq;
    T value;
  };
  struct Cursor {
    std::uint64_t seq;  // of the next item the receiver takes
    bool kept_only;
  };
  struct State {
    State(std::size_t cap, Keep keep_rule)
        : capacity(std::max<std::size_t>(cap, 1)), keep(keep_rule), ring(capacity) {}
    const std::size_t capacity;
    const Keep keep;
    std::mutex mutex;
    std::condition_variable changed;       // wakes receivers of every item
    std::condition_variable kept_changed;  // wakes kept-only receivers and wait_for_kept
    std::vector<std::optional<T>> ring;
    std::deque<Kept> kept;        // by sequence number
    std::list<Cursor> cursors;    // every live receiver's cursor
    std::uint64_t next_seq = 0;   // sequence number of the next item sent
    std::uint64_t let_go_to = 0;  // the ring's items before this one are let go
    std::size_t senders = 1;
    bool closed = false;

    // Kept items every receiver has passed are dropped.
    void prune_locked() {
      if (kept.empty()) return;
      std::uint64_t lowest = next_seq;
      for (const Cursor& c : cursors) lowest = std::min(lowest, c.seq);
      while (!kept.empty() && kept.front().seq < lowest) kept.pop_front();
    }

    // The ring's items that every receiver of all items has passed are moved to `out`, to
    // be freed after the lock, rather than kept until the ring comes round to their slots:
    // nobody can take them any more, and under an output flood what they hold can be used
    // again while it is still in the cache.
    void let_go_passed_locked(std::vector<T>& out) {
      std::uint64_t lowest = next_seq;
      for (const Cursor& c : cursors) {
        if (!c.kept_only) lowest = std::min(lowest, c.seq);
      }
      const std::uint64_t oldest = next_seq > capacity ? next_seq - capacity : 0;
      for (std::uint64_t seq = std::max(let_go_to, oldest); seq < lowest; ++seq) {
        std::optional<T>& slot = ring[seq % capacity];
        if (slot) out.push_back(std::move(*slot));
        slot.reset();
      }
      let_go_to = std::max(let_go_to, lowest);
    }

    // The first kept item at or after `seq`.
    typename std::deque<Kept>::const_iterator kept_from(std::uint64_t seq) const {
      return std::lower_bound(kept.begin(), kept.end(), seq,
                              [](const Kept& k, std::uint64_t s) { return k.seq < s; });
    }
  };

 public:
  using Item = std::variant<T, Lagged, Closed>;

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept
        : state_(std::move(other.state_)),
          slot_(other.slot_),
          skip_to_(other.skip_to_),
          kept_only_(other.kept_only_) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
        slot_ = other.slot_;
        skip_to_ = other.skip_to_;
        kept_only_ = other.kept_only_;
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Blocks for the next item, a lag report, or the end of the channel.
    Item recv() {
      FreeAfterLock passed{passed_};
      std::unique_lock lock(state_->mutex);
      wakes().wait(lock, [&] { return ready_locked(); });
      return take_and_let_go_locked();
    }

    // As recv, but answers nullopt when nothing arrived within `timeout`.
    template <typename Rep, typename Period>
    std::optional<Item> recv_for(std::chrono::duration<Rep, Period> timeout) {
      FreeAfterLock passed{passed_};
      std::unique_lock lock(state_->mutex);
      if (!wait_ready_locked(lock, timeout)) return std::nullopt;
      return take_and_let_go_locked();
    }

    // Waits until an item the channel keeps is waiting for this receiver, or the channel has
    // closed, but no longer than `timeout`; answers whether either happened. Takes nothing.
    // Other items do not end the wait: under an output flood, nobody is woken per item.
    template <typename Rep, typename Period>
    bool wait_for_kept(std::chrono::duration<Rep, Period> timeout) {
      std::unique_lock lock(state_->mutex);
      return state_->kept_changed.wait_for(lock, timeout,
                                           [&] { return state_->closed || kept_waiting_locked(); });
    }

    // Waits until an item, a lag report or the end is waiting for this receiver, but no
    // longer than `timeout`; answers whether one is. Takes nothing, so another thread may
    // take from this receiver meanwhile (each take under a lock of the caller's own).
    template <typename Rep, typename Period>
    bool wait_ready_for(std::chrono::duration<Rep, Period> timeout) {
      std::unique_lock lock(state_->mutex);
      return wait_ready_locked(lock, timeout);
    }

    // Answers at once: nullopt when nothing is waiting.
    std::optional<Item> try_recv() { return recv_for(std::chrono::seconds(0)); }

    // As recv_for, but takes up to `max` items at once into `out` (appended): everything
    // already waiting, under one lock. Answers false on time-out. A lag report or Closed
    // ends the batch.
    template <typename Rep, typename Period>
    bool recv_many_for(std::vector<Item>& out, std::size_t max,
                       std::chrono::duration<Rep, Period> timeout) {
      FreeAfterLock passed{passed_};
      std::unique_lock lock(state_->mutex);
      if (!wait_ready_locked(lock, timeout)) return false;
      for (std::size_t n = 0; n < max && ready_locked(); ++n) {
        out.push_back(take_locked());
        if (out.back().index() != 0) break;
      }
      if (!kept_only_) state_->let_go_passed_locked(passed_);
      return true;
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> state, bool kept_only)
        : state_(std::move(state)), kept_only_(kept_only) {
      slot_ = state_->cursors.insert(state_->cursors.end(), Cursor{state_->next_seq, kept_only});
      skip_to_ = state_->next_seq;
    }

    // Frees the items a take let go: declared before the lock, it ends after it.
    struct FreeAfterLock {
      std::vector<T>& items;
      ~FreeAfterLock() { items.clear(); }
    };

    Item take_and_let_go_locked() {
      Item item = take_locked();
      if (!kept_only_) state_->let_go_passed_locked(passed_);
      return item;
    }

    void release() {
      if (!state_) return;                                     // moved from
      const std::shared_ptr<State> state = std::move(state_);  // outlives the lock
      std::lock_guard lock(state->mutex);
      state->cursors.erase(slot_);
      state->prune_locked();
    }

    // A kept-only receiver is not woken for the items it would pass over: under an output
    // flood that would be a wasted wake-up per item.
    std::condition_variable& wakes() { return kept_only_ ? state_->kept_changed : state_->changed; }

    // A zero time-out only looks. Waiting on the condition variable would still be a system
    // call and a release and retaking of the mutex, and while registered as a waiter this
    // receiver would make the sender's wake-up a system call too: under an output flood the
    // forwarder polls after every batch.
    template <typename Rep, typename Period>
    bool wait_ready_locked(std::unique_lock<std::mutex>& lock,
                           std::chrono::duration<Rep, Period> timeout) {
      if (timeout <= timeout.zero()) return ready_locked();
      return wakes().wait_for(lock, timeout, [&] { return ready_locked(); });
    }

    std::uint64_t& cursor() { return slot_->seq; }
    std::uint64_t cursor() const { return slot_->seq; }

    // A kept item at or after the cursor has yet to be taken.
    bool kept_waiting_locked() const {
      return !state_->kept.empty() && state_->kept.back().seq >= cursor();
    }

    bool ready_locked() const {
      if (state_->closed) return true;
      if (kept_only_) return kept_waiting_locked();
      return cursor() < state_->next_seq;
    }

    Item take_kept_only_locked() {
      State& s = *state_;
      auto k = s.kept_from(cursor());
      if (k == s.kept.end()) return Closed{};  // ready without a kept item: closed
      Item item{std::in_place_index<0>, k->value};
      cursor() = k->seq + 1;
      s.prune_locked();
      return item;
    }

    Item take_locked() {
      if (kept_only_) return take_kept_only_locked();
      State& s = *state_;
      const std::uint64_t oldest = s.next_seq > s.capacity ? s.next_seq - s.capacity : 0;
      if (cursor() < oldest && cursor() >= skip_to_) {
        // A new gap. Everything up to half a ring behind the newest item is passed over;
        // the kept items in it still follow the report.
        const std::uint64_t resume = s.next_seq - (s.capacity + 1) / 2;
        const auto kept_in_gap =
            static_cast<std::uint64_t>(s.kept_from(resume) - s.kept_from(cursor()));
        skip_to_ = resume;
        const std::uint64_t missed = resume - cursor() - kept_in_gap;
        if (missed > 0) {
          if (kept_in_gap == 0) {
            cursor() = resume;
            s.prune_locked();
          }
          return Lagged{missed};
        }
      }
      if (cursor() < skip_to_) {
        auto k = s.kept_from(cursor());
        if (k != s.kept.end() && k->seq < skip_to_) {
          Item item{std::in_place_index<0>, k->value};
          cursor() = k->seq + 1;
          s.prune_locked();
          return item;
        }
        cursor() = skip_to_;
        s.prune_locked();
        // The ring may have moved on meanwhile: that is a gap of its own.
        if (cursor() < oldest) return take_locked();
      }
      if (cursor() < s.next_seq) {
        Item item{std::in_place_index<0>, *s.ring[cursor() % s.capacity]};
        ++cursor();
        skip_to_ = cursor();
        if (!s.kept.empty()) s.prune_locked();
        return item;
      }
      return Closed{};
    }

    std::shared_ptr<State> state_;
    typename std::list<Cursor>::iterator slot_;
    std::uint64_t skip_to_ = 0;  // the end of the gap being passed over
    bool kept_only_ = false;
    std::vector<T> passed_;  // items let go, freed after the lock; storage reused
  };

  explicit Broadcast(std::size_t capacity, Keep keep = nullptr)
      : state_(std::make_shared<State>(capacity, keep)) {}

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
      state_->kept_changed.notify_all();
    }
  }

  // Items sent after the channel closed are dropped. Sending with no subscriber is fine:
  // the item simply reaches nobody.
  //
  // Receivers are woken after the lock is released: a receiver woken under it would only
  // block again on the mutex, a second sleep and wake-up per item under an output flood.
  // The item an overwritten slot held is freed after the lock too.
  void send(T value) {
    std::optional<T> overwritten;
    bool kept = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      kept = state_->keep && !state_->cursors.empty() && state_->keep(value);
      if (kept) state_->kept.push_back(Kept{state_->next_seq, value});
      overwritten.swap(state_->ring[state_->next_seq % state_->capacity]);
      state_->ring[state_->next_seq % state_->capacity] = std::move(value);
      ++state_->next_seq;
    }
    state_->changed.notify_all();
    if (kept) state_->kept_changed.notify_all();
  }

  // A new subscriber sees only items sent after this call.
  Receiver subscribe() {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, false);
  }

  // A subscriber that sees only the kept items sent after this call, each one.
  Receiver subscribe_kept() {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, true);
  }

  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
    state_->kept_changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelk::runtime
