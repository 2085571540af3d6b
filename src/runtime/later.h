#pragma once
// Later<T>: a value one thread supplies once (an actor's answer, a time-out) for another part
// that either waits for it or leaves a callback to run with it. With a callback, nothing
// holds a thread while the value is awaited.
//
// NowOrLater<T>: what work that may not wait hands back: its value at once, or a Later of it.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelk::runtime {

template <typename T>
class Later {
 public:
  // A new slot, not yet supplied; copies share it.
  Later() : state_(std::make_shared<State>()) {}

  // Supplies the value. The first supply wins; a later one answers false and is dropped.
  bool set(T value) const {
    std::unique_lock lock(state_->mutex);
    if (state_->supplied) return false;
    state_->supplied = true;
    if (state_->callback) {
      auto callback = std::move(state_->callback);
      lock.unlock();
      callback(std::move(value));
      return true;
    }
    state_->value.emplace(std::move(value));
    state_->changed.notify_all();
    return true;
  }

  // Runs `fn` with the value once: at once on this thread when it is supplied already, else
  // on the supplying thread, which `fn` must then not hold up. The value goes to `fn`; a slot
  // has one receiver, which either leaves a callback or waits.
  void then(std::function<void(T)> fn) const {
    std::unique_lock lock(state_->mutex);
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      lock.unlock();
      fn(std::move(value));
      return;
    }
    state_->callback = std::move(fn);
  }

  // A Later of `fn` applied to this one's value, run where then() runs it.
  template <typename F>
  auto map(F fn) const -> Later<std::invoke_result_t<F, T>> {
    Later<std::invoke_result_t<F, T>> mapped;
    then([mapped, fn = std::move(fn)](T value) mutable { mapped.set(fn(std::move(value))); });
    return mapped;
  }

  // Waits for the value and takes it.
  T wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->value.has_value(); });
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool supplied = false;
    std::optional<T> value;           // supplied, not yet taken
    std::function<void(T)> callback;  // left by then() before the value came
  };
  std::shared_ptr<State> state_;
};

template <typename T>
using NowOrLater = std::variant<T, Later<T>>;

// The value, waited for when it comes later.
template <typename T>
T resolve(NowOrLater<T> answer) {
  if (auto* now = std::get_if<T>(&answer)) return std::move(*now);
  return std::get<Later<T>>(answer).wait();
}

// `fn` applied to the value: at once, or when it comes (where Later::then runs it).
template <typename T, typename F>
auto map_answer(NowOrLater<T> answer, F fn) -> NowOrLater<std::invoke_result_t<F, T>> {
  using U = std::invoke_result_t<F, T>;
  if (auto* now = std::get_if<T>(&answer)) {
    return NowOrLater<U>(std::in_place_index<0>, fn(std::move(*now)));
  }
  return NowOrLater<U>(std::in_place_index<1>, std::get<Later<T>>(answer).map(std::move(fn)));
}

}  // namespace zelk::runtime
