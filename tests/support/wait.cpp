/*
 * Polls a condition against a steady-clock deadline.
 */
#include "support/wait.h"

#include <thread>

namespace zelk::testing {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!done()) {
    // Asks once more, as the condition may have turned true since the loop's check.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(pause);
    // Pauses run 1, 2, 4, 8, 16, then stay at 32 ms.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  return true;
}

}  // namespace zelk::testing
