#pragma once
// Saving a workspace once its terminals stop being resized. Every resize restarts a quiet
// period and only the end of the last one saves, so dragging a divider writes the database
// once per burst instead of once per step.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "protocol/error.h"
#include "text/uuid.h"

namespace zelk::core {

// Delayed calls. The program runs them on the task pool once the shared scheduler's timer
// is due; tests fire them by hand.
class DelayedCalls {
 public:
  virtual ~DelayedCalls() = default;
  virtual std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> call) = 0;
  virtual void cancel(std::uint64_t id) = 0;
};

std::shared_ptr<DelayedCalls> pool_delayed_calls();

class ResizeSaves {
 public:
  using Save = std::function<protocol::Result<void>(const text::Uuid& workspace)>;
  static constexpr std::chrono::milliseconds kQuietPeriod{250};

  ResizeSaves(Save save, std::shared_ptr<DelayedCalls> calls,
              std::chrono::milliseconds quiet = kQuietPeriod);
  // Waits for a save in progress and writes the waiting ones at once; nothing is saved
  // afterwards.
  ~ResizeSaves();
  ResizeSaves(const ResizeSaves&) = delete;
  ResizeSaves& operator=(const ResizeSaves&) = delete;

  // One more resize in the workspace: its save now waits for a quiet period from now.
  void record(const text::Uuid& workspace);
  // True while a save of the workspace waits for its quiet period to end.
  bool pending(const text::Uuid& workspace) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zelk::core
