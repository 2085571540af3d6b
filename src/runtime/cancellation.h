#pragma once
// A cancellation token: cheap to copy, all copies share one flag.
#include <chrono>
#include <functional>
#include <memory>

namespace zelk::runtime {

// Keeps one cancellation callback registered; dropping it removes the callback, so a token
// that outlives the work it was handed to does not hold that work's callbacks. Removal
// waits for the callback when another thread is running it at that moment.
class CancelRegistration {
 public:
  CancelRegistration();
  CancelRegistration(CancelRegistration&&) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  ~CancelRegistration();

  void reset();

 private:
  friend class CancellationToken;
  struct Callback;
  std::unique_ptr<Callback> callback_;
};

class CancellationToken {
 public:
  CancellationToken();
  void cancel() const;
  bool cancelled() const;
  // Whether both are copies of one token (share one flag).
  bool same_token(const CancellationToken& other) const { return state_ == other.state_; }
  // Blocks until cancelled or the timeout passes; answers whether it was cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Runs `fn` once on cancellation, on the cancelling thread (at once, on this thread, when
  // already cancelled), unless the registration is dropped first.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> fn) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zelk::runtime
