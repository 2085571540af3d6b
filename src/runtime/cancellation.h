#pragma once
// A cancellation token: cheap to copy, all copies share one flag.
#include <chrono>
#include <functional>
#include <memory>

namespace zelk::runtime {

class CancellationToken {
 public:
  CancellationToken();
  void cancel() const;
  bool cancelled() const;
  // Blocks until cancelled or the timeout passes; answers whether it was cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Runs `fn` once on cancellation (at once when already cancelled).
  void on_cancel(std::function<void()> fn) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zelk::runtime
