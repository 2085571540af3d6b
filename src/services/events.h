#pragma once
// The core event bus: a broadcast of core events plus a short history of the latest ones.
// Workspace selection is the one event the host publishes today.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/broadcast.h"

namespace zelk::services {

struct CoreEvent {
  enum class Kind { WorkspaceSelected };
  Kind kind = Kind::WorkspaceSelected;
  std::string handle;  // "workspace:<uuid>"

  static CoreEvent workspace_selected(std::string handle) {
    return {Kind::WorkspaceSelected, std::move(handle)};
  }
  bool operator==(const CoreEvent&) const = default;
};

class EventBus {
 public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kHistoryLimit = 100;

  EventBus() : sender_(kCapacity) {}

  // Records the event and broadcasts it; with no subscriber the broadcast is simply lost.
  void publish(CoreEvent event);

  runtime::Broadcast<CoreEvent>::Receiver subscribe() { return sender_.subscribe(); }
  std::vector<CoreEvent> history() const;  // oldest first

 private:
  runtime::Broadcast<CoreEvent> sender_;
  mutable std::mutex history_mutex_;
  std::deque<CoreEvent> history_;
};

}  // namespace zelk::services
