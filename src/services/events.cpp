/*
 * Appends each event to a bounded history under a lock, then broadcasts it with the lock released,
 * so sending never blocks history readers.
 */
#include "services/events.h"

namespace zelk::services {

void EventBus::publish(CoreEvent event) {
  {
    std::lock_guard lock(history_mutex_);
    history_.push_back(event);
    while (history_.size() > kHistoryLimit) history_.pop_front();
  }
  sender_.send(std::move(event));
}

std::vector<CoreEvent> EventBus::history() const {
  std::lock_guard lock(history_mutex_);
  return {history_.begin(), history_.end()};
}

}  // namespace zelk::services
