#pragma once
// Waiting for a condition with a deadline instead of sleeping a fixed time.
#include <chrono>
#include <functional>

namespace zelk::testing {

// Polls `done` until it answers true or `timeout` passes; answers the last result.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zelk::testing
