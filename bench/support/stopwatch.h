#pragma once
// Wall-clock milliseconds, the unit every benchmark figure is printed in.
#include <chrono>

namespace zelk::bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double ms_since(Clock::time_point from) {
  return ms_between(from, Clock::now());
}

}  // namespace zelk::bench
