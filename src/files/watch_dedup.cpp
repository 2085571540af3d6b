/*
 * Decides which repeated events pass, forgetting old keys on each call.
 */
#include "files/watch_dedup.h"

namespace zelk::files {

bool WatchDedup::admit(const std::string& key, TimePoint now) {
  // Oldest first, so the loop stops at the first young entry. After a forward at 0 ms, a repeat at
  // 79 is dropped and one at 80 passes.
  while (!forwards_.empty() && now - forwards_.front().first >= kWindow) {
    auto& [at, old_key] = forwards_.front();
    auto found = last_forwarded_.find(old_key);
    if (found != last_forwarded_.end() && found->second == at) last_forwarded_.erase(found);
    forwards_.pop_front();
  }
  auto found = last_forwarded_.find(key);
  if (found != last_forwarded_.end() && now - found->second < kWindow) return false;
  last_forwarded_[key] = now;
  forwards_.emplace_back(now, key);
  return true;
}

}  // namespace zelk::files
