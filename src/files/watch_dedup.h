#pragma once
// Suppression of repeated changes: an event whose key was forwarded less than 80 ms ago
// is dropped, and the window counts from the last forwarded one. Keys older than the
// window are forgotten, so a long-running watch holds only the last 80 ms of keys.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace zelk::files {

class WatchDedup {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kWindow{80};

  // True when an event with `key` seen at `now` goes on; it is then remembered at `now`.
  // `now` never goes back between calls.
  bool admit(const std::string& key, TimePoint now);

  // How many keys are remembered.
  std::size_t size() const { return last_forwarded_.size(); }

 private:
  std::unordered_map<std::string, TimePoint> last_forwarded_;
  // Every forward in time order; an entry is stale once its key was forwarded again.
  std::deque<std::pair<TimePoint, std::string>> forwards_;
};

}  // namespace zelk::files
