#pragma once
// A value that is only reached under its own lock, so that work on different values never
// waits on one lock (the parts of the agent host state, the tables of the task registry).
#include <mutex>
#include <optional>
#include <utility>

namespace zelk::runtime {

template <typename T>
class Locked {
 public:
  Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
  Locked(std::unique_lock<std::mutex> held, T& value) : lock_(std::move(held)), value_(&value) {}
  T* operator->() { return value_; }
  T& operator*() { return *value_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Held for one short step: never across a store call, a save or a call into the turn.
  Locked<T> lock() { return Locked<T>(mutex_, value_); }
  // For work that must never wait on a holder: nothing while the value is in use.
  std::optional<Locked<T>> try_lock() {
    std::unique_lock held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return Locked<T>(std::move(held), value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace zelk::runtime
