#pragma once
// The figure every benchmark reports for its repeated rounds: the median, so one slow round
// on a busy machine does not move it.
#include <algorithm>
#include <vector>

namespace zelk::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace zelk::bench
